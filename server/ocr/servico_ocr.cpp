#include "ocr/servico_ocr.h"

#include <leptonica/allheaders.h>
#include <omp.h>

#include <algorithm>
#include <iostream>
#include <optional>

namespace lumaris::servidor::ocr {

LimitesOcr limites_pela_maquina() {
  const int nucleos = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int trabalhadores = std::clamp(nucleos / 4, 1, 4);
  return {trabalhadores, static_cast<std::size_t>(trabalhadores)};
}

ServicoOcr::ServicoOcr(LimitesOcr limites, const ParametrosOcr& parametros)
    : limites_(limites), parametros_(parametros) {
  limites_.trabalhadores = std::max(limites_.trabalhadores, 1);
}

ServicoOcr::~ServicoOcr() {
  {
    std::lock_guard trava(mutex_);
    parar_ = true;
  }
  chegou_.notify_all();
  for (auto& t : trabalhadores_) t.join();
}

std::string ServicoOcr::extrair(std::string jpeg) {
  std::future<std::string> resposta;
  {
    std::lock_guard trava(mutex_);
    if (fila_.size() >= limites_.espera) throw ErroOcr(503, kOcupado);
    // Started by the first photo: a server that never reads one never pays for Tesseract.
    if (trabalhadores_.empty())
      for (int i = 0; i < limites_.trabalhadores; ++i) trabalhadores_.emplace_back([this] { trabalhar(); });
    fila_.push_back(Pedido{std::move(jpeg), {}});
    resposta = fila_.back().resposta.get_future();
  }
  chegou_.notify_one();
  return resposta.get();
}

void ServicoOcr::trabalhar() {
  // Tesseract's OpenMP loops would start a team of busy-waiting threads in every worker; the pool
  // is the parallelism, so each worker's regions run on the worker alone.
  omp_set_max_active_levels(0);
  // Leptonica writes every refused photo's decoding error to standard error; refusals are answers.
  setMsgSeverity(L_SEVERITY_NONE);
  // Started here, so that the workers' start-up costs run side by side.
  std::optional<Reconhecedor> reconhecedor;
  std::exception_ptr falha_inicio;
  try {
    reconhecedor.emplace(parametros_);
  } catch (const std::exception& erro) {
    std::cerr << "text recognition unavailable: " << erro.what() << std::endl;
    falha_inicio = std::current_exception();
  }
  for (;;) {
    Pedido pedido;
    {
      std::unique_lock trava(mutex_);
      chegou_.wait(trava, [this] { return parar_ || !fila_.empty(); });
      if (fila_.empty()) return;
      pedido = std::move(fila_.front());
      fila_.pop_front();
    }
    try {
      if (falha_inicio) std::rethrow_exception(falha_inicio);
      pedido.resposta.set_value(reconhecedor->reconhecer(pedido.jpeg));
    } catch (...) {
      pedido.resposta.set_exception(std::current_exception());
    }
  }
}

}  // namespace lumaris::servidor::ocr
