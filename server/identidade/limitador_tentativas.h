// Counts failed sign-ins per key (an account's e-mail, a client address) and blocks a key
// that fails too often within a window. Memory stays bounded: at most `max_chaves` keys
// are tracked, the oldest dropped first.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumaris::servidor::identidade {

class LimitadorTentativas {
 public:
  using Instante = std::chrono::system_clock::time_point;

  LimitadorTentativas(int max_falhas, std::chrono::seconds janela, std::size_t max_chaves);

  bool bloqueado(const std::string& chave, Instante agora);
  void registrar_falha(const std::string& chave, Instante agora);
  void esquecer(const std::string& chave);
  std::size_t chaves_guardadas();

 private:
  struct Registro {
    int falhas = 0;
    Instante inicio;  // first failure of the current window
  };
  void abrir_espaco(Instante agora);

  const int max_falhas_;
  const std::chrono::seconds janela_;
  const std::size_t max_chaves_;
  std::mutex mutex_;
  std::unordered_map<std::string, Registro> registros_;
};

}  // namespace lumaris::servidor::identidade
