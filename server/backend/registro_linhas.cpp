/*
 * Moves log lines from many callers to one writing thread through a shared string guarded by a
 * mutex. Callers append and signal; the thread swaps the string out and writes it unlocked; the
 * destructor raises the stop flag and joins once the rest is drained.
 */
#include "backend/registro_linhas.h"

#include <unistd.h>

#include <cerrno>

namespace lumaris::servidor {

// `thread_` is declared last, so the members it uses exist before it starts.
RegistroLinhas::RegistroLinhas(int fd, std::size_t maximo)
    : fd_(fd), maximo_(maximo), thread_([this] { trabalhar(); }) {}

RegistroLinhas::~RegistroLinhas() {
  {
    std::lock_guard trava(mutex_);
    parar_ = true;
  }
  ha_linhas_.notify_one();
  thread_.join();
}

void RegistroLinhas::escrever(std::string_view linha) {
  {
    std::unique_lock trava(mutex_);
    // The size is checked before appending, so one line may carry the buffer past `maximo_`.
    ha_espaco_.wait(trava, [&] { return pendente_.size() < maximo_; });
    pendente_ += linha;
  }
  ha_linhas_.notify_one();
}

void RegistroLinhas::trabalhar() {
  std::string escrevendo;
  std::unique_lock trava(mutex_);
  for (;;) {
    ha_linhas_.wait(trava, [&] { return parar_ || !pendente_.empty(); });
    if (pendente_.empty()) return;  // stopping, and all is written
    escrevendo.swap(pendente_);
    trava.unlock();
    ha_espaco_.notify_all();
    for (std::size_t feito = 0; feito < escrevendo.size();) {
      const ssize_t n = ::write(fd_, escrevendo.data() + feito, escrevendo.size() - feito);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the log is gone; the server goes on without it
      feito += static_cast<std::size_t>(n);
    }
    escrevendo.clear();
    trava.lock();
  }
}

}  // namespace lumaris::servidor
