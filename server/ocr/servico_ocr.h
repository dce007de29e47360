// A bounded pool of recognisers: each worker owns one Tesseract instance for its whole life, and
// requests beyond the waiting limit are refused at once (503) instead of piling up. The workers
// start with the first request.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ocr/reconhecedor.h"

namespace lumaris::servidor::ocr {

struct LimitesOcr {
  int trabalhadores = 1;
  std::size_t espera = 1;  // requests waiting for a worker, beyond those being read
};

// A quarter of the cores, 1 to 4 workers, and as many waiting: the HTTP threads that wait on
// them stay well below the HTTP pool (at least 8), so that other requests are always served.
LimitesOcr limites_pela_maquina();

inline constexpr const char* kOcupado =
    "O leitor de texto das fotos está ocupado agora. Tente de novo em alguns segundos.";

class ServicoOcr {
 public:
  explicit ServicoOcr(LimitesOcr limites, const ParametrosOcr& parametros = kParametrosOcr);
  ~ServicoOcr();
  ServicoOcr(const ServicoOcr&) = delete;
  ServicoOcr& operator=(const ServicoOcr&) = delete;

  // Blocks the calling thread until a worker has read the photo. Throws ErroOcr: 503 when the
  // waiting line is full, or the recogniser's refusal; std::runtime_error for any other failure.
  std::string extrair(std::string jpeg);

  const LimitesOcr& limites() const { return limites_; }

 private:
  // A photo's outcome as plain values: the text read, or a failure's status and message.
  struct Desfecho {
    enum Tipo { esperando, lido, recusado, falhou } tipo = esperando;
    int status = 0;
    std::string texto;  // the text read, or the failure's message
  };
  // Lives on the requester's stack. The worker writes only the outcome, under mutex_; the
  // requester turns it into the text or the exception on its own thread, so no exception object
  // is shared between threads.
  struct Pedido {
    std::string jpeg;
    std::condition_variable respondido;
    Desfecho desfecho;
  };
  void trabalhar();

  LimitesOcr limites_;
  ParametrosOcr parametros_;
  std::mutex mutex_;
  std::condition_variable chegou_;
  std::deque<Pedido*> fila_;
  bool parar_ = false;
  std::vector<std::thread> trabalhadores_;
};

}  // namespace lumaris::servidor::ocr
