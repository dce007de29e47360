// A few worker threads of their own for the heavy documents (PDF rendering, summaries), so that
// at most that many run at once whatever the number of requests, and a bounded queue in front.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumaris::documentos {

// The queue is full; the request should be refused as busy rather than wait without end.
class FilaCheia : public std::runtime_error {
 public:
  FilaCheia() : std::runtime_error("the document queue is full") {}
};

class FilaDocumentos {
 public:
  // `maximo` bounds the jobs inside, running or waiting.
  FilaDocumentos(std::size_t trabalhadores, std::size_t maximo);
  ~FilaDocumentos();
  FilaDocumentos(const FilaDocumentos&) = delete;
  FilaDocumentos& operator=(const FilaDocumentos&) = delete;

  // Runs `trabalho` on a worker and waits for it; its exception comes back here. Throws FilaCheia.
  template <class F>
  auto executar(F trabalho) -> decltype(trabalho()) {
    // The place is given back as the job ends, before its result wakes the caller: a caller's
    // next job is never refused for the place of the one it already has the answer of.
    auto tarefa = std::make_shared<std::packaged_task<decltype(trabalho())()>>(
        [this, trabalho = std::move(trabalho)]() mutable {
          Lugar lugar{*this};
          return trabalho();
        });
    auto futuro = tarefa->get_future();
    enfileirar([tarefa] { (*tarefa)(); });
    return futuro.get();
  }

 private:
  struct Lugar {
    FilaDocumentos& fila;
    ~Lugar() { fila.liberar(); }
  };
  void enfileirar(std::function<void()> trabalho);
  void liberar();
  void trabalhar();

  std::size_t maximo_;
  std::size_t dentro_ = 0;
  std::mutex mutex_;
  std::condition_variable sinal_;
  std::deque<std::function<void()>> fila_;
  bool parando_ = false;
  std::vector<std::thread> trabalhadores_;
};

}  // namespace lumaris::documentos
