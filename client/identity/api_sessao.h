// The program's backend calls: the API client with the settings and the session of `auth`.
#pragma once

#include <string>

#include "backend/api_client.h"

namespace lumaris {

class GerenciadorAutenticacao;

// The session as the API client's token source; `sessao` must outlive the client.
FonteToken fonte_token(GerenciadorAutenticacao& sessao);

namespace api {
Json get(const std::string& caminho, const Parametros& params = {}, bool exige_login = true);
Json post(const std::string& caminho, const Json& corpo = Json::object(), bool exige_login = true);
std::string get_binario(const std::string& caminho, const Parametros& params = {});
}  // namespace api

}  // namespace lumaris
