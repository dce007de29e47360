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
  Pedido pedido{std::move(jpeg), {}, {}};
  std::unique_lock trava(mutex_);
  if (fila_.size() >= limites_.espera) throw ErroOcr(503, kOcupado);
  // Started by the first photo: a server that never reads one never pays for Tesseract.
  if (trabalhadores_.empty())
    for (int i = 0; i < limites_.trabalhadores; ++i) trabalhadores_.emplace_back([this] { trabalhar(); });
  fila_.push_back(&pedido);
  chegou_.notify_one();
  pedido.respondido.wait(trava, [&] { return pedido.desfecho.tipo != Desfecho::esperando; });
  trava.unlock();
  switch (pedido.desfecho.tipo) {
    case Desfecho::recusado:
      throw ErroOcr(pedido.desfecho.status, pedido.desfecho.texto);
    case Desfecho::falhou:
      throw std::runtime_error(pedido.desfecho.texto);
    default:
      return std::move(pedido.desfecho.texto);
  }
}

void ServicoOcr::trabalhar() {
  // Tesseract's OpenMP loops would start a team of busy-waiting threads in every worker; the pool
  // is the parallelism, so each worker's regions run on the worker alone.
  omp_set_max_active_levels(0);
  // Leptonica writes every refused photo's decoding error to standard error; refusals are answers.
  setMsgSeverity(L_SEVERITY_NONE);
  const auto executar = [](auto&& passo) {
    Desfecho desfecho;
    try {
      desfecho.texto = passo();
      desfecho.tipo = Desfecho::lido;
    } catch (const ErroOcr& erro) {
      desfecho = {Desfecho::recusado, erro.status(), erro.what()};
    } catch (const std::exception& erro) {
      desfecho = {Desfecho::falhou, 500, erro.what()};
    } catch (...) {
      desfecho = {Desfecho::falhou, 500, "text recognition failed"};
    }
    return desfecho;
  };
  // Started here, not by the request: the recognisers start one after another, and the first one
  // ready takes the photo that started the pool.
  std::optional<Reconhecedor> reconhecedor;
  const Desfecho inicio = executar([&] {
    reconhecedor.emplace(parametros_);
    return std::string();
  });
  if (inicio.tipo != Desfecho::lido)
    std::cerr << "text recognition unavailable: " << inicio.texto << std::endl;
  for (;;) {
    Pedido* pedido = nullptr;
    {
      std::unique_lock trava(mutex_);
      chegou_.wait(trava, [this] { return parar_ || !fila_.empty(); });
      if (fila_.empty()) return;
      pedido = fila_.front();
      fila_.pop_front();
    }
    // The requester leaves the photo alone until it has its answer.
    Desfecho desfecho =
        reconhecedor ? executar([&] { return reconhecedor->reconhecer(pedido->jpeg); }) : inicio;
    std::lock_guard trava(mutex_);
    pedido->desfecho = std::move(desfecho);
    // Under the lock: once it is released the requester may return and the request is gone.
    pedido->respondido.notify_one();
  }
}

}  // namespace lumaris::servidor::ocr
