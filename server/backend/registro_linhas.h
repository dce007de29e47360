// The request log's lines, written by a thread of their own: a request thread only appends to a
// buffer, so neither a slow disk or pipe nor the lock of standard error holds it, and the lines
// of many requests go out in one write.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumaris::servidor {

class RegistroLinhas {
 public:
  // Writes to `fd`, which stays open. A writer waits only while `maximo` bytes are pending.
  explicit RegistroLinhas(int fd, std::size_t maximo = 1 << 20);
  // Returns once every line handed over is written.
  ~RegistroLinhas();
  RegistroLinhas(const RegistroLinhas&) = delete;
  RegistroLinhas& operator=(const RegistroLinhas&) = delete;

  // Thread-safe; lines keep the order of their calls.
  void escrever(std::string_view linha);

 private:
  void trabalhar();

  int fd_;
  std::size_t maximo_;
  std::mutex mutex_;
  std::condition_variable ha_linhas_;
  std::condition_variable ha_espaco_;
  std::string pendente_;
  bool parar_ = false;
  std::thread thread_;
};

}  // namespace lumaris::servidor
