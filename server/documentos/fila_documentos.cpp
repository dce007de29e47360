/*
 * Runs jobs in arrival order on worker threads started by the constructor. enfileirar takes a
 * place under mutex_ and wakes one worker; the job runs outside the lock and gives its place back
 * through liberar, so dentro_ counts waiting and running jobs alike. The destructor lets the
 * workers empty the queue before joining them.
 */
#include "documentos/fila_documentos.h"

#include <algorithm>

namespace lumaris::documentos {

FilaDocumentos::FilaDocumentos(std::size_t trabalhadores, std::size_t maximo) : maximo_(maximo) {
  // With no worker a queued job would wait forever, so one is the least.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, trabalhadores); ++i)
    trabalhadores_.emplace_back([this] { trabalhar(); });
}

FilaDocumentos::~FilaDocumentos() {
  {
    std::lock_guard trava(mutex_);
    parando_ = true;
  }
  sinal_.notify_all();
  for (auto& t : trabalhadores_) t.join();
}

void FilaDocumentos::enfileirar(std::function<void()> trabalho) {
  {
    std::lock_guard trava(mutex_);
    if (dentro_ >= maximo_) throw FilaCheia();
    ++dentro_;
    fila_.push_back(std::move(trabalho));
  }
  sinal_.notify_one();
}

void FilaDocumentos::trabalhar() {
  for (;;) {
    std::function<void()> trabalho;
    {
      std::unique_lock trava(mutex_);
      sinal_.wait(trava, [this] { return parando_ || !fila_.empty(); });
      // What is queued still runs: its request thread is waiting for the answer.
      if (fila_.empty()) return;
      trabalho = std::move(fila_.front());
      fila_.pop_front();
    }
    trabalho();
  }
}

void FilaDocumentos::liberar() {
  std::lock_guard trava(mutex_);
  --dentro_;
}

}  // namespace lumaris::documentos
