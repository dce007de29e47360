// The one way to the backend service: authenticated GET, POST and binary downloads, with every
// failure turned into an ErroApi whose message is ready to show.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend/http.h"
#include "backend/json.h"

namespace lumaris {

struct Configuracao;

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

// Gives a valid ID token for a call that needs the student signed in. Whatever it throws passes
// through the client untouched, except a transport failure, which reads as "Falha de conexão".
using FonteToken = std::function<std::string()>;

// Blocking calls against one backend; cheap to make, holds no connection between calls.
class ClienteApi {
 public:
  ClienteApi(const Configuracao& configuracao, FonteToken fonte_token, const PrazosApi& prazos = {});

  Json get(const std::string& caminho, const Parametros& params = {}, bool exige_login = true) const;
  Json post(const std::string& caminho, const Json& corpo = Json::object(), bool exige_login = true) const;
  std::string get_binario(const std::string& caminho, const Parametros& params = {}) const;

 private:
  Cabecalhos _cabecalhos(bool exige_login) const;
  Resposta _enviar(Requisicao requisicao, bool exige_login) const;

  std::string base_url_;
  std::string ca_file_;
  FonteToken fonte_token_;
  PrazosApi prazos_;
};

}  // namespace lumaris
