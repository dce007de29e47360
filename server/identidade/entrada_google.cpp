// signInWithIdp for the Google provider: the student brings a Google ID token (obtained by the
// device flow) and gets this server's tokens, as from a password sign-in.
#include <httplib.h>

#include "jwt.h"
#include "respostas.h"
#include "seguranca.h"
#include "senhas.h"
#include "servico_interno.h"

namespace lumaris::servidor {

using namespace identidade;
using nlohmann::json;

namespace {

const std::string EXPIRA_EM = "3600";
const std::string TOKEN_INVALIDO =
    "INVALID_IDP_RESPONSE : Invalid Idp Response: the Google id_token could not be verified.";

std::string texto(const json& objeto, const char* nome) {
  auto it = objeto.find(nome);
  return it != objeto.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The Google ID token's header and signature, then its claims. The algorithm is fixed here and
// never taken from the token, so "none" and HMAC tokens are refused whatever they say.
std::optional<std::pair<IdentidadeGoogle, json>> verificar_token_google(
    const std::string& token, CertificadosGoogle& chaves, const std::vector<std::string>& clientes,
    std::int64_t agora) {
  auto jwt = decodificar_jwt(token);
  if (!jwt || texto(jwt->cabecalho, "alg") != "RS256") return std::nullopt;
  const std::string kid = texto(jwt->cabecalho, "kid");
  if (kid.empty()) return std::nullopt;
  auto chave = chaves.chave(kid);
  if (!chave || !chave->verificar_rs256(jwt->conteudo_assinado, jwt->assinatura)) return std::nullopt;
  auto identidade = validar_claims_google(jwt->carga, clientes, agora);
  if (!identidade) return std::nullopt;
  return std::make_pair(std::move(*identidade), std::move(jwt->carga));
}

}  // namespace

void ServicoIdentidade::Impl::tratar_entrada_idp(const httplib::Request& req, httplib::Response& res) {
  auto corpo = ler_corpo_json(req, res);
  if (!corpo) return;
  std::string invalido;
  auto post_body = membro_texto(*corpo, "postBody", invalido);
  auto request_uri = membro_texto(*corpo, "requestUri", invalido);
  if (!invalido.empty()) {
    responder_membro_invalido(res, invalido);
    return;
  }
  if (!request_uri || request_uri->empty()) {
    responder_erro(res, "MISSING_REQUEST_URI");
    return;
  }
  if (request_uri->find("://") == std::string::npos) {
    responder_erro(res, "INVALID_REQUEST_URI");
    return;
  }
  httplib::Params parametros;
  if (post_body) httplib::detail::parse_query_text(*post_body, parametros);
  auto parametro = [&](const char* nome) {
    auto it = parametros.find(nome);
    return it == parametros.end() ? std::string() : it->second;
  };
  const std::string provedor = parametro("providerId");
  if (provedor.empty()) {
    responder_erro(
        res, "INVALID_CREDENTIAL_OR_PROVIDER_ID : Invalid IdP response/credential: providerId is missing.");
    return;
  }
  if (provedor != "google.com") {
    responder_erro(res, "OPERATION_NOT_ALLOWED : The identity provider configuration is not found.");
    return;
  }
  if (config.clientes_google.empty()) {
    responder_erro(res,
                   "INVALID_IDP_RESPONSE : Google sign-in is not configured on this server: set "
                   "GOOGLE_CLIENT_IDS to the OAuth client ids it accepts.");
    return;
  }
  const std::string id_token = parametro("id_token");
  if (id_token.empty()) {
    responder_erro(res, "INVALID_IDP_RESPONSE : Invalid Idp Response: id_token is missing.");
    return;
  }
  auto verificado = verificar_token_google(id_token, *chaves_google, config.clientes_google, agora_s());
  if (!verificado) {
    responder_erro(res, TOKEN_INVALIDO);
    return;
  }
  auto& [google, carga] = *verificado;
  // A token issued for a nonce only counts together with that nonce, whose SHA-256 it carries.
  if (!google.nonce.empty() && !iguais_tempo_constante(sha256_hex(parametro("nonce")), google.nonce)) {
    responder_erro(res, "MISSING_OR_INVALID_NONCE : Nonce is missing in the request.");
    return;
  }
  // Accounts are keyed by e-mail here, so a Google account must bring one.
  if (google.email.empty() || !email_valido(google.email)) {
    responder_erro(res, "INVALID_IDP_RESPONSE : Invalid Idp Response: the Google id_token carries no email.");
    return;
  }

  std::int64_t agora = agora_s();
  Conta nova{gerar_uid(), normalizar_email(google.email), google.nome, "", agora};
  auto entrada = armazenamento->entrar_com_google(google.sub, nova, google.email_verificado);
  const Conta& conta = entrada.conta;
  const bool nova_conta = entrada.resultado == EntradaGoogle::Resultado::criada;

  json resposta = {{"kind", "identitytoolkit#VerifyAssertionResponse"},
                   {"federatedId", "https://accounts.google.com/" + google.sub},
                   {"providerId", "google.com"},
                   {"email", nova.email},
                   {"emailVerified", google.email_verificado}};
  for (auto [membro, claim] : {std::pair{"firstName", "given_name"},
                               {"lastName", "family_name"},
                               {"fullName", "name"},
                               {"photoUrl", "picture"}})
    if (auto valor = texto(carga, claim); !valor.empty()) resposta[membro] = valor;
  if (entrada.resultado == EntradaGoogle::Resultado::email_ocupado) {
    // As Firebase: the address belongs to another account and Google does not vouch for it,
    // so the caller must sign in to that account first; no tokens.
    resposta["needConfirmation"] = true;
    responder_json(res, resposta);
    return;
  }
  resposta["localId"] = conta.uid;
  resposta["displayName"] = conta.nome;
  resposta["idToken"] = emitir_id_token(conta, agora, agora, google.sub);
  resposta["refreshToken"] = emitir_refresh(conta.uid, agora);
  resposta["expiresIn"] = EXPIRA_EM;
  resposta["isNewUser"] = nova_conta;
  auto retornar = corpo->find("returnIdpCredential");
  if (retornar != corpo->end() && retornar->is_boolean() && retornar->get<bool>())
    resposta["oauthIdToken"] = id_token;
  responder_json(res, resposta);
}

}  // namespace lumaris::servidor
