// signInWithIdp for the Google provider: the student brings a Google ID token (obtained by the
// device flow) and gets this server's tokens, as from a password sign-in.
#include <httplib.h>

#include "comum/seguranca.h"
#include "identidade/jwt.h"
#include "identidade/respostas.h"
#include "identidade/senhas.h"
#include "identidade/servico_interno.h"

namespace lumaris::servidor {

using namespace identidade;
using nlohmann::json;

namespace {

const std::string kExpiraEm = "3600";
const std::string kTokenInvalido =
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

json ServicoIdentidade::Impl::tratar_entrada_idp(const httplib::Request& req) {
  auto corpo = ler_corpo_json(req);
  auto post_body = membro_texto(corpo, "postBody");
  auto request_uri = membro_texto(corpo, "requestUri");
  if (!request_uri || request_uri->empty()) throw ErroIdentidade("MISSING_REQUEST_URI");
  if (request_uri->find("://") == std::string::npos) throw ErroIdentidade("INVALID_REQUEST_URI");
  auto parametros = post_body ? campos_formulario(*post_body) : httplib::Params();
  auto parametro = [&](const char* nome) {
    auto it = parametros.find(nome);
    return it == parametros.end() ? std::string() : it->second;
  };
  const std::string provedor = parametro("providerId");
  if (provedor.empty())
    throw ErroIdentidade(
        "INVALID_CREDENTIAL_OR_PROVIDER_ID : Invalid IdP response/credential: providerId is missing.");
  if (provedor != "google.com")
    throw ErroIdentidade("OPERATION_NOT_ALLOWED : The identity provider configuration is not found.");
  if (config.clientes_google.empty())
    throw ErroIdentidade(
        "INVALID_IDP_RESPONSE : Google sign-in is not configured on this server: set "
        "GOOGLE_CLIENT_IDS to the OAuth client ids it accepts.");
  const std::string id_token = parametro("id_token");
  if (id_token.empty())
    throw ErroIdentidade("INVALID_IDP_RESPONSE : Invalid Idp Response: id_token is missing.");
  auto verificado = verificar_token_google(id_token, *chaves_google, config.clientes_google, agora_s());
  if (!verificado) throw ErroIdentidade(kTokenInvalido);
  auto& [google, carga] = *verificado;
  // A token issued for a nonce only counts together with that nonce, whose SHA-256 it carries.
  if (!google.nonce.empty() && !iguais_tempo_constante(sha256_hex(parametro("nonce")), google.nonce))
    throw ErroIdentidade("MISSING_OR_INVALID_NONCE : Nonce is missing in the request.");
  // Accounts are keyed by e-mail here, so a Google account must bring one.
  if (google.email.empty() || !email_valido(google.email))
    throw ErroIdentidade(
        "INVALID_IDP_RESPONSE : Invalid Idp Response: the Google id_token carries no email.");

  std::int64_t agora = agora_s();
  ContaIdentidade nova{gerar_uid(), normalizar_email(google.email), google.nome, "", agora};
  auto entrada = armazenamento->entrar_com_google(google.sub, nova, google.email_verificado);
  const ContaIdentidade& conta = entrada.conta;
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
    return resposta;
  }
  resposta["localId"] = conta.uid;
  resposta["displayName"] = conta.nome;
  resposta["idToken"] = emitir_id_token(conta, agora, agora, google.sub);
  resposta["refreshToken"] = emitir_refresh(conta.uid, agora);
  resposta["expiresIn"] = kExpiraEm;
  resposta["isNewUser"] = nova_conta;
  auto retornar = corpo.find("returnIdpCredential");
  if (retornar != corpo.end() && retornar->is_boolean() && retornar->get<bool>())
    resposta["oauthIdToken"] = id_token;
  return resposta;
}

}  // namespace lumaris::servidor
