#include "respostas.h"

#include "seguranca.h"

namespace lumaris::servidor::identidade {

namespace {

void responder_erro_google(httplib::Response& res, int status, const std::string& mensagem, const char* razao,
                           const char* situacao) {
  responder_json(res,
                 {{"error",
                   {{"code", status},
                    {"message", mensagem},
                    {"errors", {{{"message", mensagem}, {"domain", "global"}, {"reason", razao}}}},
                    {"status", situacao}}}},
                 status);
}

}  // namespace

void responder_json(httplib::Response& res, const nlohmann::json& corpo, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=UTF-8");
}

void responder_erro(httplib::Response& res, const std::string& mensagem, int status) {
  responder_json(res,
                 {{"error",
                   {{"code", status},
                    {"message", mensagem},
                    {"errors", {{{"message", mensagem}, {"domain", "global"}, {"reason", "invalid"}}}}}}},
                 status);
}

bool conferir_chave_api(const httplib::Request& req, httplib::Response& res, const std::string& chave_api) {
  std::string chave =
      req.has_param("key") ? req.get_param_value("key") : req.get_header_value("X-Goog-Api-Key");
  if (chave.empty()) {
    responder_erro_google(res, 403, "The request is missing a valid API key.", "forbidden",
                          "PERMISSION_DENIED");
    return false;
  }
  if (!iguais_tempo_constante(chave, chave_api)) {
    responder_erro_google(res, 400, "API key not valid. Please pass a valid API key.", "badRequest",
                          "INVALID_ARGUMENT");
    return false;
  }
  return true;
}

std::optional<nlohmann::json> ler_corpo_json(const httplib::Request& req, httplib::Response& res) {
  auto corpo = nlohmann::json::parse(req.body, nullptr, false);
  if (!corpo.is_object()) {
    responder_erro_google(res, 400, "Invalid JSON payload received.", "parseError", "INVALID_ARGUMENT");
    return std::nullopt;
  }
  return corpo;
}

std::optional<std::string> membro_texto(const nlohmann::json& corpo, const char* nome,
                                        std::string& invalido) {
  auto it = corpo.find(nome);
  if (it == corpo.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    if (invalido.empty()) invalido = nome;
    return std::nullopt;
  }
  return it->get<std::string>();
}

void responder_membro_invalido(httplib::Response& res, const std::string& nome) {
  responder_erro_google(res, 400,
                        "Invalid JSON payload received. Invalid value at '" + nome + "' (TYPE_STRING)",
                        "invalid", "INVALID_ARGUMENT");
}

}  // namespace lumaris::servidor::identidade
