/*
 * Checks and reads identity requests, and writes their JSON replies. A refused key, body or member
 * is thrown as ErroIdentidade; the account routes catch it and pass it to responder_erro, which
 * wraps it and replies through responder_json, so results and refusals carry the same headers.
 * Those routes check the API key before an action reads the body.
 */
#include "identidade/respostas.h"

#include "comum/seguranca.h"
#include "comum/utilidades.h"

namespace lumaris::servidor::identidade {

void responder_json(httplib::Response& res, int status, const nlohmann::json& corpo) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the default handler would make dump
  // throw, even while an error is being answered.
  res.set_content(corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=UTF-8");
}

void responder_erro(httplib::Response& res, const ErroIdentidade& erro) {
  nlohmann::json corpo = {
      {"code", erro.status()},
      {"message", erro.what()},
      {"errors", {{{"message", erro.what()}, {"domain", "global"}, {"reason", erro.razao()}}}}};
  // Refusals built from a message alone, such as MISSING_EMAIL, leave situacao empty and so carry
  // no "status" member.
  if (!erro.situacao().empty()) corpo["status"] = erro.situacao();
  responder_json(res, erro.status(), {{"error", corpo}});
}

void conferir_chave_api(const httplib::Request& req, const std::string& chave_api) {
  // A `key` parameter wins even when empty: `?key=` gets the 403 below though the header holds a
  // key.
  std::string chave =
      req.has_param("key") ? req.get_param_value("key") : req.get_header_value("X-Goog-Api-Key");
  if (chave.empty())
    throw ErroIdentidade("The request is missing a valid API key.", 403, "forbidden", "PERMISSION_DENIED");
  if (!iguais_tempo_constante(chave, chave_api))
    throw ErroIdentidade("API key not valid. Please pass a valid API key.", 400, "badRequest",
                         "INVALID_ARGUMENT");
}

nlohmann::json ler_corpo_json(const httplib::Request& req) {
  // Identity bodies are a handful of flat members; anything deeper is refused unparsed.
  auto corpo = json_dentro_dos_limites(req.body, 4, 256) ? nlohmann::json::parse(req.body, nullptr, false)
                                                         : nlohmann::json();
  // Malformed text parses to a discarded value and an over-limit body stays null, so both end
  // here, as does a valid array.
  if (!corpo.is_object())
    throw ErroIdentidade("Invalid JSON payload received.", 400, "parseError", "INVALID_ARGUMENT");
  return corpo;
}

std::optional<std::string> membro_texto(const nlohmann::json& corpo, const char* nome) {
  auto it = corpo.find(nome);
  // Null counts as absent, but an empty string is returned as a value, so callers test for both.
  if (it == corpo.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw ErroIdentidade(
        "Invalid JSON payload received. Invalid value at '" + std::string(nome) + "' (TYPE_STRING)", 400,
        "invalid", "INVALID_ARGUMENT");
  return it->get<std::string>();
}

httplib::Params campos_formulario(const std::string& corpo) {
  httplib::Params campos;
  // The library's own parser, also used for query strings; kept behind this one function.
  httplib::detail::parse_query_text(corpo, campos);
  // Names and values are already percent-decoded here; decoding them again would corrupt a literal
  // '%' or '+'.
  return campos;
}

}  // namespace lumaris::servidor::identidade
