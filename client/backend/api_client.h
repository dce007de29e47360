// The one way to the backend service: authenticated GET, POST and binary downloads, with every
// failure turned into an ErroApi whose message is ready to show.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend/http.h"

namespace lumaris {

class GerenciadorAutenticacao;
struct Configuracao;

// Request and answer bodies keep their members in the order they were written.
using Json = nlohmann::ordered_json;

class ErroApi : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Query parameters, sent in this order.
using Parametros = std::vector<std::pair<std::string, std::string>>;

// Time-outs of each kind of call; tests shorten them.
struct PrazosApi {
  Prazos get = PRAZOS_GET;
  Prazos post = PRAZOS_POST;
  Prazos download = PRAZOS_POST;
};

// Blocking calls against one backend; cheap to make, holds no connection between calls.
class ClienteApi {
 public:
  ClienteApi(const Configuracao& configuracao, GerenciadorAutenticacao& sessao);
  ClienteApi(const Configuracao& configuracao, GerenciadorAutenticacao& sessao, const PrazosApi& prazos);

  Json get(const std::string& caminho, const Parametros& params = {}, bool exige_login = true) const;
  Json post(const std::string& caminho, const Json& corpo = Json::object(), bool exige_login = true) const;
  std::string get_binario(const std::string& caminho, const Parametros& params = {}) const;

 private:
  Cabecalhos _cabecalhos(bool exige_login) const;
  Resposta _enviar(Requisicao requisicao, bool exige_login) const;

  std::string base_url_;
  std::string ca_file_;
  GerenciadorAutenticacao& sessao_;
  PrazosApi prazos_;
};

namespace api {
// The program's calls, against the settings and the session of `auth`.
Json get(const std::string& caminho, const Parametros& params = {}, bool exige_login = true);
Json post(const std::string& caminho, const Json& corpo = Json::object(), bool exige_login = true);
std::string get_binario(const std::string& caminho, const Parametros& params = {});
}  // namespace api

}  // namespace lumaris
