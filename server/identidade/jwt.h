// Reading and writing the JSON Web Tokens that serve as ID tokens.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identidade/chave_rsa.h"
#include "identidade/identidade.h"

namespace lumaris::servidor::identidade {

struct Jwt {
  nlohmann::json cabecalho;
  nlohmann::json carga;
  std::string conteudo_assinado;  // "header.payload", what the signature covers
  std::string assinatura;         // raw bytes
};

// Splits and decodes a compact JWT; empty when it is not three base64url parts whose first
// two are JSON objects. Checks nothing else.
std::optional<Jwt> decodificar_jwt(std::string_view token);

std::string montar_jwt_rs256(const nlohmann::json& carga, const ChaveAssinatura& chave);

// How far in the future `iat` and `auth_time` may lie, for clocks that disagree a little.
inline constexpr std::int64_t kToleranciaRelogioS = 60;

// The claim checks every accepted ID token passes, whatever signed it: Firebase's issuer and
// audience for the project, a live `exp`, an `iat` that is not in the future, a non-empty `sub`.
std::optional<UsuarioAutenticado> validar_claims(const nlohmann::json& carga, const std::string& projeto_id,
                                                 std::int64_t agora);

// Who a Google ID token names.
struct IdentidadeGoogle {
  std::string sub;
  std::string email;
  bool email_verificado = false;
  std::string nome;
  std::string nonce;  // empty when the token carries none
};

// The claim checks of a Google sign-in ID token: Google's issuer, an audience among
// `clientes`, a live `exp` and an `iat` that is not in the future (both with the clock
// tolerance), a non-empty `sub`.
std::optional<IdentidadeGoogle> validar_claims_google(const nlohmann::json& carga,
                                                      const std::vector<std::string>& clientes,
                                                      std::int64_t agora);

}  // namespace lumaris::servidor::identidade
