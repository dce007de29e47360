// Replies in the shapes Firebase's identity endpoints use, and the one error type their
// handlers throw.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace lumaris::servidor::identidade {

// A refused identity call. `what()` is Firebase's message ("CODE[ : detail]"); the reason and
// status fields are those of Google's front end, for the refusals it words itself.
class ErroIdentidade : public std::runtime_error {
 public:
  explicit ErroIdentidade(const std::string& mensagem, int status = 400, std::string razao = "invalid",
                          std::string situacao = "")
      : std::runtime_error(mensagem),
        status_(status),
        razao_(std::move(razao)),
        situacao_(std::move(situacao)) {}
  int status() const { return status_; }
  const std::string& razao() const { return razao_; }
  const std::string& situacao() const { return situacao_; }

 private:
  int status_;
  std::string razao_;
  std::string situacao_;
};

void responder_json(httplib::Response& res, int status, const nlohmann::json& corpo);

// {"error":{"code":400,"message":"CODE[ : detail]","errors":[{...}][,"status":"..."]}}
void responder_erro(httplib::Response& res, const ErroIdentidade& erro);

// Checks the `key` parameter (or X-Goog-Api-Key header); throws the refusal.
void conferir_chave_api(const httplib::Request& req, const std::string& chave_api);

// The body as a JSON object; throws the refusal otherwise.
nlohmann::json ler_corpo_json(const httplib::Request& req);

// A member that must be a text when present: empty optional when it is absent or null;
// throws the refusal Google's front end gives when it has another type.
std::optional<std::string> membro_texto(const nlohmann::json& corpo, const char* nome);

// The fields of an application/x-www-form-urlencoded body (the first of each name).
httplib::Params campos_formulario(const std::string& corpo);

}  // namespace lumaris::servidor::identidade
