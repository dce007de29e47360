// Google's public keys, fetched from their address and kept until the expiry their
// Cache-Control max-age gives: the certificates that sign Firebase ID tokens, and the key set
// (JWKS) that signs Google's own sign-in ID tokens.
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

  enum class Formato {
    certificados_x509,  // {"kid": "-----BEGIN CERTIFICATE-----...", ...}
    jwks,               // {"keys": [{"kty": "RSA", "kid": ..., "n": ..., "e": ...}, ...]}
  };

  // Throws std::runtime_error naming `setting` when the address is neither https:// nor plain
  // http:// to a loopback host: keys fetched over an open network could be swapped for an
  // attacker's.
  CertificadosGoogle(std::string url, Relogio relogio, Formato formato, const std::string& setting);

  // The key for `kid`, fetching the certificates first when needed; empty when unknown or
  // the certificates cannot be had.
  std::optional<ChavePublica> chave(const std::string& kid);

 private:
  void buscar();

  const std::string url_;
  const Relogio relogio_;
  const Formato formato_;
  std::mutex busca_;  // one fetch at a time; taken before mutex_
  std::mutex mutex_;  // guards the fields below
  std::map<std::string, ChavePublica> chaves_;
  Instante validas_ate_{};
  std::optional<Instante> ultima_busca_;
};

}  // namespace lumaris::servidor::identidade
