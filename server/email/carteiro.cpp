/*
 * Turns each send into a queued task that a worker thread delivers by SMTP, with a promise
 * carrying the outcome back. Both public calls go through entregar(), which counts the send,
 * builds the MIME text and queues it; one then waits on the future, the other drops it. The queue
 * and the stop flag are shared between callers and workers and are touched under mutex_fila_ while
 * workers run.
 */
#include "email/carteiro.h"

#include <iostream>

#include "comum/seguranca.h"

namespace lumaris::servidor::email {

Carteiro::Carteiro(ConfigSmtp config, std::unique_ptr<ContadorEnvios> contador, LimitesEnvio limites,
                   Relogio relogio)
    : config_(std::move(config)),
      limites_(limites),
      relogio_(std::move(relogio)),
      contador_(std::move(contador)) {
  if (!relogio_) relogio_ = [] { return std::chrono::system_clock::now(); };
  // Started last, since a worker uses the queue, mutex and configuration at once.
  for (std::size_t i = 0; i < limites_.trabalhadores; ++i)
    trabalhadores_.emplace_back([this] { trabalhar(); });
}

Carteiro::~Carteiro() {
  {
    std::lock_guard trava(mutex_fila_);
    parar_ = true;
  }
  fila_mudou_.notify_all();
  for (auto& t : trabalhadores_) t.join();
  // The workers are joined, so no lock is needed. Answering here spares waiting callers a
  // broken-promise exception.
  for (auto& tarefa : fila_) tarefa.resultado.set_value({Situacao::ocupado, {}});
}

std::future<ResultadoCarteiro> Carteiro::entregar(const std::string& chave, Credenciais credenciais,
                                                  const Mensagem& mensagem, Situacao& recusa) {
  recusa = Situacao::enviado;
  // Counted before the queue is tried, so a send then refused as `ocupado` has still used one of
  // the sender's allowance.
  if (!contador_->contar(chave, relogio_(), limites_.por_hora, limites_.por_dia)) {
    recusa = Situacao::limite;
    return {};
  }
  Tarefa tarefa;
  tarefa.credenciais = std::move(credenciais);
  tarefa.de = mensagem.remetente;
  tarefa.para = mensagem.destinatario;
  tarefa.mime = montar_mime(mensagem, relogio_(), token_aleatorio(18));
  tarefa.entrou = std::chrono::steady_clock::now();
  // Taken before the task moves into the queue, which takes the promise with it.
  auto futuro = tarefa.resultado.get_future();
  {
    std::lock_guard trava(mutex_fila_);
    // Sends in progress have left the queue: with the defaults, 4 in progress and 8 waiting make
    // 12 before a refusal.
    if (parar_ || fila_.size() >= limites_.fila_maxima) {
      recusa = Situacao::ocupado;
      return {};
    }
    fila_.push_back(std::move(tarefa));
  }
  fila_mudou_.notify_one();
  return futuro;
}

ResultadoCarteiro Carteiro::enviar(const std::string& chave, Credenciais credenciais,
                                   const Mensagem& mensagem) {
  Situacao recusa;
  auto futuro = entregar(chave, std::move(credenciais), mensagem, recusa);
  if (!futuro.valid()) return {recusa, {}};
  return futuro.get();
}

Situacao Carteiro::enviar_sem_esperar(const std::string& chave, Credenciais credenciais,
                                      const Mensagem& mensagem) {
  Situacao recusa;
  auto futuro = entregar(chave, std::move(credenciais), mensagem, recusa);
  // `enviado` here means only accepted into the queue. Dropping a promise's future does not block.
  return futuro.valid() ? Situacao::enviado : recusa;
}

void Carteiro::trabalhar() {
  for (;;) {
    Tarefa tarefa;
    {
      std::unique_lock trava(mutex_fila_);
      fila_mudou_.wait(trava, [this] { return parar_ || !fila_.empty(); });
      // Checked before taking a task, so whatever is still queued at shutdown is left for the
      // destructor to answer.
      if (parar_) return;
      tarefa = std::move(fila_.front());
      fila_.pop_front();
    }
    // Whoever waits for this send gives up soon after; starting it late would deliver a message
    // the student was told had failed.
    if (std::chrono::steady_clock::now() - tarefa.entrou > limites_.espera_na_fila) {
      tarefa.resultado.set_value({Situacao::ocupado, {}});
      continue;
    }
    auto envio = enviar_smtp(config_, tarefa.credenciais, tarefa.de, tarefa.para, tarefa.mime);
    if (envio.falha != Falha::nenhuma) std::cerr << "e-mail not sent: " << envio.detalhe << std::endl;
    tarefa.resultado.set_value({envio.falha == Falha::nenhuma ? Situacao::enviado : Situacao::falhou, envio});
  }
}

}  // namespace lumaris::servidor::email
