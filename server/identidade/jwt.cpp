/*
 * Splits, decodes, writes and judges the JSON Web Tokens used as ID tokens. Decoding and the claim
 * checks are separate steps: decodificar_jwt proves nothing about who wrote a token, so the caller
 * verifies the signature over `conteudo_assinado` before acting on the claims. Malformed input
 * leads to an empty result, and both claim validators read their fields through the same helpers.
 */
#include "identidade/jwt.h"

#include <algorithm>
#include <cstdint>

#include "comum/seguranca.h"
#include "comum/utilidades.h"

namespace lumaris::servidor::identidade {

namespace {

std::optional<nlohmann::json> objeto_json(std::string_view base64) {
  auto bruto = base64url_decodificar(base64);
  if (!bruto) return std::nullopt;
  // The limits are checked on the raw text, before the parser builds anything from it.
  if (!json_dentro_dos_limites(*bruto, 8, 512)) return std::nullopt;
  // With exceptions turned off, a syntax error yields a discarded value, which the object test
  // then refuses.
  auto json = nlohmann::json::parse(*bruto, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  return json;
}

// Times are whole seconds. Fractions and values beyond int64 are refused rather than
// converted, since the conversion of an out-of-range double is undefined.
std::optional<std::int64_t> instante(const nlohmann::json& carga, const char* nome) {
  auto it = carga.find(nome);
  if (it == carga.end()) return std::nullopt;
  // Must come before the is_number_integer test, which is true for unsigned values too:
  // 9223372036854775808 would pass there and turn negative.
  if (it->is_number_unsigned()) {
    auto valor = it->get<std::uint64_t>();
    if (valor > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(valor);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A claim of the wrong type counts as absent, so an `aud` given as an array is refused by the
// comparisons below.
std::string texto_opcional(const nlohmann::json& carga, const char* nome) {
  auto it = carga.find(nome);
  return it != carga.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Jwt> decodificar_jwt(std::string_view token) {
  auto ponto1 = token.find('.');
  if (ponto1 == std::string_view::npos) return std::nullopt;
  auto ponto2 = token.find('.', ponto1 + 1);
  // Exactly two dots are allowed: "a.b" and "a.b.c.d" are both refused.
  if (ponto2 == std::string_view::npos || token.find('.', ponto2 + 1) != std::string_view::npos)
    return std::nullopt;
  auto cabecalho = objeto_json(token.substr(0, ponto1));
  auto carga = objeto_json(token.substr(ponto1 + 1, ponto2 - ponto1 - 1));
  auto assinatura = base64url_decodificar(token.substr(ponto2 + 1));
  if (!cabecalho || !carga || !assinatura) return std::nullopt;
  // The signed part is copied from the token as received. Dumping the JSON again could change
  // spacing or key order, and the signature would no longer match.
  return Jwt{std::move(*cabecalho), std::move(*carga), std::string(token.substr(0, ponto2)),
             std::move(*assinatura)};
}

std::string montar_jwt_rs256(const nlohmann::json& carga, const ChaveAssinatura& chave) {
  nlohmann::json cabecalho = {{"alg", "RS256"}, {"kid", chave.kid()}, {"typ", "JWT"}};
  std::string conteudo = base64url_codificar(cabecalho.dump()) + "." + base64url_codificar(carga.dump());
  return conteudo + "." + base64url_codificar(chave.assinar_rs256(conteudo));
}

std::optional<UsuarioAutenticado> validar_claims(const nlohmann::json& carga, const std::string& projeto_id,
                                                 std::int64_t agora) {
  auto exp = instante(carga, "exp");
  auto iat = instante(carga, "iat");
  // `exp` gets no tolerance here, `iat` does. With `agora` at 1000, an `exp` of 1000 is refused
  // and 1001 accepted, while an `iat` of 1060 is accepted and 1061 refused.
  if (!exp || !iat || agora >= *exp || *iat > agora + kToleranciaRelogioS) return std::nullopt;
  // The claim may be missing, but once present it must be a whole number and obey the same limit
  // as `iat`.
  if (carga.contains("auth_time")) {
    auto auth_time = instante(carga, "auth_time");
    if (!auth_time || *auth_time > agora + kToleranciaRelogioS) return std::nullopt;
  }
  if (texto_opcional(carga, "iss") != "https://securetoken.google.com/" + projeto_id) return std::nullopt;
  if (texto_opcional(carga, "aud") != projeto_id) return std::nullopt;
  std::string sub = texto_opcional(carga, "sub");
  if (sub.empty()) return std::nullopt;
  return UsuarioAutenticado{std::move(sub), texto_opcional(carga, "email"), texto_opcional(carga, "name")};
}

}  // namespace lumaris::servidor::identidade

namespace lumaris::servidor::identidade {

std::optional<IdentidadeGoogle> validar_claims_google(const nlohmann::json& carga,
                                                      const std::vector<std::string>& clientes,
                                                      std::int64_t agora) {
  auto exp = instante(carga, "exp");
  auto iat = instante(carga, "iat");
  // Unlike the project's own tokens, these outlive `exp` by the tolerance: one with `exp` 1000
  // passes at 1059 and is refused at 1060.
  if (!exp || !iat || agora >= *exp + kToleranciaRelogioS || *iat > agora + kToleranciaRelogioS)
    return std::nullopt;
  std::string iss = texto_opcional(carga, "iss");
  if (iss != "accounts.google.com" && iss != "https://accounts.google.com") return std::nullopt;
  std::string aud = texto_opcional(carga, "aud");
  // An empty `clientes` matches no audience, which is how Google sign-in is turned off.
  if (aud.empty() || std::find(clientes.begin(), clientes.end(), aud) == clientes.end()) return std::nullopt;
  IdentidadeGoogle identidade{texto_opcional(carga, "sub"), texto_opcional(carga, "email"), false,
                              texto_opcional(carga, "name"), texto_opcional(carga, "nonce")};
  if (identidade.sub.empty()) return std::nullopt;
  // Google has sent this claim both as a boolean and as the text "true".
  auto verificado = carga.find("email_verified");
  // Comparing JSON values of different types gives false instead of throwing, so a number or null
  // here means not verified.
  identidade.email_verificado = verificado != carga.end() && (*verificado == true || *verificado == "true");
  return identidade;
}

}  // namespace lumaris::servidor::identidade
