/*
 * Joins the API client to the global session `auth`, building a client for each call and handing
 * it a callback that fetches a valid token, refreshed if need be.
 */
#include "identity/api_sessao.h"

#include "identity/auth_manager.h"

namespace lumaris {

FonteToken fonte_token(GerenciadorAutenticacao& sessao) {
  return [&sessao] { return sessao.obter_token_valido(); };
}

namespace {
// Reads the settings on each call, so a later `configurar` holds from the next request.
ClienteApi cliente_do_programa() { return ClienteApi(*auth.configuracao(), fonte_token(auth)); }
}  // namespace

namespace api {

Json get(const std::string& caminho, const Parametros& params, bool exige_login) {
  return cliente_do_programa().get(caminho, params, exige_login);
}

Json post(const std::string& caminho, const Json& corpo, bool exige_login) {
  return cliente_do_programa().post(caminho, corpo, exige_login);
}

std::string get_binario(const std::string& caminho, const Parametros& params) {
  return cliente_do_programa().get_binario(caminho, params);
}

}  // namespace api

}  // namespace lumaris
