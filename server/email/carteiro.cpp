#include "email/carteiro.h"

#include <iostream>

#include "comum/seguranca.h"

namespace lumaris::servidor::email {

namespace {

constexpr auto kHora = std::chrono::hours(1);
constexpr auto kDia = std::chrono::hours(24);
// Beyond this many senders the forgotten ones (no send in the last day) are swept out.
constexpr std::size_t kRemetentesAntesDeLimpar = 10'000;

}  // namespace

Carteiro::Carteiro(ConfigSmtp config, LimitesEnvio limites, Relogio relogio)
    : config_(std::move(config)), limites_(limites), relogio_(std::move(relogio)) {
  if (!relogio_) relogio_ = [] { return std::chrono::system_clock::now(); };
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
  for (auto& tarefa : fila_) tarefa.resultado.set_value({Situacao::ocupado, {}});
}

bool Carteiro::contar(const std::string& chave) {
  const auto agora = relogio_();
  std::lock_guard trava(mutex_limites_);
  if (envios_.size() > kRemetentesAntesDeLimpar) {
    for (auto it = envios_.begin(); it != envios_.end();)
      it = (it->second.empty() || agora - it->second.back() >= kDia) ? envios_.erase(it) : std::next(it);
  }
  auto& instantes = envios_[chave];
  while (!instantes.empty() && agora - instantes.front() >= kDia) instantes.pop_front();
  int na_ultima_hora = 0;
  for (auto t : instantes) na_ultima_hora += (agora - t < kHora) ? 1 : 0;
  if (na_ultima_hora >= limites_.por_hora || static_cast<int>(instantes.size()) >= limites_.por_dia)
    return false;
  instantes.push_back(agora);
  return true;
}

std::future<ResultadoCarteiro> Carteiro::entregar(const std::string& chave, Credenciais credenciais,
                                                  const Mensagem& mensagem, Situacao& recusa) {
  recusa = Situacao::enviado;
  if (!contar(chave)) {
    recusa = Situacao::limite;
    return {};
  }
  Tarefa tarefa;
  tarefa.credenciais = std::move(credenciais);
  tarefa.de = mensagem.remetente;
  tarefa.para = mensagem.destinatario;
  tarefa.mime = montar_mime(mensagem, relogio_(), token_aleatorio(18));
  tarefa.entrou = std::chrono::steady_clock::now();
  auto futuro = tarefa.resultado.get_future();
  {
    std::lock_guard trava(mutex_fila_);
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
  return futuro.valid() ? Situacao::enviado : recusa;
}

void Carteiro::trabalhar() {
  for (;;) {
    Tarefa tarefa;
    {
      std::unique_lock trava(mutex_fila_);
      fila_mudou_.wait(trava, [this] { return parar_ || !fila_.empty(); });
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
