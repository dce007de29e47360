// Replies in the shapes Firebase's identity endpoints use.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumaris::servidor::identidade {

void responder_json(httplib::Response& res, const nlohmann::json& corpo, int status = 200);

// {"error":{"code":400,"message":"CODE[ : detail]","errors":[{...}]}}
void responder_erro(httplib::Response& res, const std::string& mensagem, int status = 400);

// Checks the `key` parameter (or X-Goog-Api-Key header) and answers the refusal itself.
bool conferir_chave_api(const httplib::Request& req, httplib::Response& res, const std::string& chave_api);

// The body as a JSON object, or the refusal already answered.
std::optional<nlohmann::json> ler_corpo_json(const httplib::Request& req, httplib::Response& res);

// A member that must be a text when present: empty optional when it is absent or null.
// When it has another type, its name goes into `invalido` (if that is still empty).
std::optional<std::string> membro_texto(const nlohmann::json& corpo, const char* nome, std::string& invalido);

// The refusal of a member of the wrong type, as Google's front end words it.
void responder_membro_invalido(httplib::Response& res, const std::string& nome);

}  // namespace lumaris::servidor::identidade
