// Google's public certificates for Firebase ID tokens, fetched from their address and kept
// until the expiry their Cache-Control max-age gives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "identidade/chave_rsa.h"

namespace lumaris::servidor::identidade {

class CertificadosGoogle {
 public:
  using Instante = std::chrono::system_clock::time_point;
  using Relogio = std::function<Instante()>;

  // Fetches again, for an unknown `kid` or an expired set, at most this often: tokens with
  // made-up key ids must not turn into a stream of outgoing requests.
  static constexpr std::chrono::seconds kIntervaloMinimo{30};

  CertificadosGoogle(std::string url, Relogio relogio);

  // The key for `kid`, fetching the certificates first when needed; empty when unknown or
  // the certificates cannot be had.
  std::optional<ChavePublica> chave(const std::string& kid);

 private:
  void buscar();

  const std::string url_;
  const Relogio relogio_;
  std::mutex busca_;  // one fetch at a time; taken before mutex_
  std::mutex mutex_;  // guards the fields below
  std::map<std::string, ChavePublica> chaves_;
  Instante validas_ate_{};
  std::optional<Instante> ultima_busca_;
};

}  // namespace lumaris::servidor::identidade
