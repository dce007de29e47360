// ID tokens whose signature and claims were already checked, so that the next request with the
// same token skips the RSA verification and the decoding. Kept by a BLAKE2b hash of the token
// (no token is kept in clear), until the token expires but at most kVidaS, so that a signing key
// withdrawn early stops counting within minutes. A hit says only that the token is genuine and
// unexpired: the revocation check (valido_desde) still runs on every request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "identidade/identidade.h"

namespace lumaris::servidor::identidade {

class TokensVerificados {
 public:
  static constexpr std::int64_t kVidaS = 300;

  struct Verificado {
    UsuarioAutenticado usuario;
    std::int64_t iat = 0;
    std::int64_t valido_ate = 0;  // Unix seconds: min(exp, checked + kVidaS)
  };

  // At most `maximo` tokens; when full, the expired go, and if none has, all of them.
  explicit TokensVerificados(std::size_t maximo = 8192) : maximo_(maximo) {}

  std::optional<Verificado> achar(std::string_view token, std::int64_t agora);
  // `verificado.valido_ate`: the token's own expiry; kept until then, at most kVidaS from `agora`.
  void guardar(std::string_view token, Verificado verificado, std::int64_t agora);
  std::size_t quantos() const;

 private:
  using Chave = std::array<unsigned char, 32>;
  struct HashChave {
    std::size_t operator()(const Chave& chave) const;
  };
  static Chave chave_de(std::string_view token);

  const std::size_t maximo_;
  mutable std::mutex mutex_;
  std::unordered_map<Chave, Verificado, HashChave> tokens_;
};

}  // namespace lumaris::servidor::identidade
