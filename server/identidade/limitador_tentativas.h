// Counts failed sign-ins per key (an account's e-mail, a client address) and blocks a key
// that fails too often within a window. The counts live in the identity database, so that
// every instance on it sees the same failures; at most `max_chaves` keys are kept per rule,
// the lapsed and then the oldest dropped first.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "identidade/armazenamento.h"

namespace lumaris::servidor::identidade {

class LimitadorTentativas {
 public:
  using Instante = std::chrono::system_clock::time_point;

  // `nome` tells this rule's counts apart from the other rules' in the database.
  LimitadorTentativas(ArmazenamentoIdentidade& armazenamento, std::string nome, int max_falhas,
                      std::chrono::seconds janela, std::size_t max_chaves);

  bool bloqueado(const std::string& chave, Instante agora);
  void registrar_falha(const std::string& chave, Instante agora);
  void esquecer(const std::string& chave);
  std::size_t chaves_guardadas();

 private:
  ArmazenamentoIdentidade& armazenamento_;
  const std::string nome_;
  const int max_falhas_;
  const std::chrono::seconds janela_;
  const std::size_t max_chaves_;
};

}  // namespace lumaris::servidor::identidade
