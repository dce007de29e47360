// The Firebase-compatible account and token endpoints.
#include <httplib.h>

#include <iostream>

#include "jwt.h"
#include "respostas.h"
#include "seguranca.h"
#include "senhas.h"
#include "servico_interno.h"

namespace lumaris::servidor {

using namespace identidade;
using nlohmann::json;

namespace {

const std::string EXPIRA_EM = "3600";  // Firebase sends the lifetime as decimal text
const std::string FALHA_CONTA =
    "TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled due to many failed "
    "login attempts. You can immediately restore it by resetting your password or you can try again later.";
const std::string FALHA_ENDERECO =
    "TOO_MANY_ATTEMPTS_TRY_LATER : Too many unsuccessful login attempts. Please try again later.";

// Reads `email` and `password` as both sign-up and sign-in take them; answers the refusal
// itself and gives false then.
bool ler_credenciais(const json& corpo, httplib::Response& res, std::string& email, std::string& senha) {
  std::string invalido;
  auto email_lido = membro_texto(corpo, "email", invalido);
  auto senha_lida = membro_texto(corpo, "password", invalido);
  if (!invalido.empty()) {
    responder_membro_invalido(res, invalido);
    return false;
  }
  if (!email_lido || email_lido->empty()) {
    responder_erro(res, "MISSING_EMAIL");
    return false;
  }
  if (!email_valido(*email_lido)) {
    responder_erro(res, "INVALID_EMAIL");
    return false;
  }
  if (!senha_lida || senha_lida->empty()) {
    responder_erro(res, "MISSING_PASSWORD");
    return false;
  }
  email = normalizar_email(*email_lido);
  senha = std::move(*senha_lida);
  return true;
}

// The refresh call's parameters come form-encoded (as the client sends them) or as JSON.
bool ler_pedido_renovacao(const httplib::Request& req, httplib::Response& res, std::string& tipo,
                          std::string& refresh) {
  if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
    auto corpo = ler_corpo_json(req, res);
    if (!corpo) return false;
    std::string invalido;
    tipo = membro_texto(*corpo, "grant_type", invalido).value_or("");
    refresh = membro_texto(*corpo, "refresh_token", invalido).value_or("");
    if (!invalido.empty()) {
      responder_membro_invalido(res, invalido);
      return false;
    }
    return true;
  }
  httplib::Params formulario;
  httplib::detail::parse_query_text(req.body, formulario);
  auto valor = [&](const char* nome) {
    auto it = formulario.find(nome);
    return it == formulario.end() ? std::string() : it->second;
  };
  tipo = valor("grant_type");
  refresh = valor("refresh_token");
  return true;
}

}  // namespace

void ServicoIdentidade::Impl::registrar_contas(httplib::Server& servidor) {
  using Metodo = void (Impl::*)(const httplib::Request&, httplib::Response&);
  auto rota = [&](const char* caminho, Metodo metodo) {
    // Failures inside a handler become a bare 500: the exception text goes to the server's
    // error output and never to the caller.
    servidor.Post(caminho, [this, metodo](const httplib::Request& req, httplib::Response& res) {
      try {
        if (!conferir_chave_api(req, res, config.chave_api)) return;
        (this->*metodo)(req, res);
      } catch (const std::exception& e) {
        std::cerr << "identity: " << req.path << " failed: " << e.what() << std::endl;
        responder_erro(res, "INTERNAL_ERROR", 500);
      }
    });
  };
  rota("/v1/accounts:signUp", &Impl::tratar_cadastro);
  rota("/v1/accounts:signInWithPassword", &Impl::tratar_entrada);
  rota("/v1/accounts:update", &Impl::tratar_atualizacao);
  rota("/v1/accounts:sendOobCode", &Impl::tratar_envio_codigo);
  rota("/v1/token", &Impl::tratar_renovacao);
  rota("/v1/accounts:signInWithIdp", &Impl::tratar_entrada_idp);
}

void ServicoIdentidade::Impl::tratar_cadastro(const httplib::Request& req, httplib::Response& res) {
  auto corpo = ler_corpo_json(req, res);
  std::string email, senha;
  if (!corpo || !ler_credenciais(*corpo, res, email, senha)) return;
  if (contar_caracteres(senha) < TAMANHO_MINIMO_SENHA) {
    responder_erro(res, "WEAK_PASSWORD : Password should be at least 6 characters");
    return;
  }
  // Checked before the slow hash; criar_conta checks again inside its transaction.
  if (armazenamento->conta_por_email(email)) {
    responder_erro(res, "EMAIL_EXISTS");
    return;
  }
  std::string hash = gerar_hash_senha(senha);
  // Taken after the slow hash, and used for every time in the reply.
  std::int64_t agora = agora_s();
  Conta conta{gerar_uid(), email, "", std::move(hash), agora};
  std::string refresh = token_aleatorio(32);
  if (!armazenamento->criar_conta(conta, sha256_hex(refresh), agora)) {
    responder_erro(res, "EMAIL_EXISTS");
    return;
  }
  responder_json(res, {{"kind", "identitytoolkit#SignupNewUserResponse"},
                       {"idToken", emitir_id_token(conta, agora, agora)},
                       {"email", conta.email},
                       {"refreshToken", refresh},
                       {"expiresIn", EXPIRA_EM},
                       {"localId", conta.uid}});
}

void ServicoIdentidade::Impl::tratar_entrada(const httplib::Request& req, httplib::Response& res) {
  auto corpo = ler_corpo_json(req, res);
  std::string email, senha;
  if (!corpo || !ler_credenciais(*corpo, res, email, senha)) return;

  auto instante = relogio();
  if (falhas_por_endereco.bloqueado(req.remote_addr, instante)) {
    responder_erro(res, FALHA_ENDERECO);
    return;
  }
  if (falhas_por_conta.bloqueado(email, instante)) {
    responder_erro(res, FALHA_CONTA);
    return;
  }
  // A wrong password and an unknown e-mail get the same answer after the same work, so
  // that nobody can find out this way which addresses have accounts.
  auto conta = armazenamento->conta_por_email(email);
  bool confere = senha_confere(conta ? conta->hash_senha : hash_ficticio, senha);
  if (!conta || !confere) {
    falhas_por_endereco.registrar_falha(req.remote_addr, instante);
    falhas_por_conta.registrar_falha(email, instante);
    responder_erro(res, "INVALID_LOGIN_CREDENTIALS");
    return;
  }
  falhas_por_conta.esquecer(email);
  std::int64_t agora = agora_s();
  responder_json(res, {{"kind", "identitytoolkit#VerifyPasswordResponse"},
                       {"localId", conta->uid},
                       {"email", conta->email},
                       {"displayName", conta->nome},
                       {"idToken", emitir_id_token(*conta, agora, agora)},
                       {"registered", true},
                       {"refreshToken", emitir_refresh(conta->uid, agora)},
                       {"expiresIn", EXPIRA_EM}});
}

void ServicoIdentidade::Impl::tratar_atualizacao(const httplib::Request& req, httplib::Response& res) {
  auto corpo = ler_corpo_json(req, res);
  if (!corpo) return;
  std::string invalido;
  auto id_token = membro_texto(*corpo, "idToken", invalido);
  auto nome = membro_texto(*corpo, "displayName", invalido);
  if (!invalido.empty()) {
    responder_membro_invalido(res, invalido);
    return;
  }
  if (!id_token || id_token->empty()) {
    responder_erro(res, "MISSING_ID_TOKEN");
    return;
  }
  auto usuario = verificar(*id_token);
  auto conta = usuario ? armazenamento->conta_por_uid(usuario->uid) : std::nullopt;
  if (!usuario) {
    responder_erro(res, "INVALID_ID_TOKEN");
    return;
  }
  if (!conta) {
    responder_erro(res, "USER_NOT_FOUND");
    return;
  }
  if (nome) {
    armazenamento->alterar_nome(conta->uid, *nome);
    conta->nome = *nome;
  }
  json provedor = {{"providerId", "password"},
                   {"federatedId", conta->email},
                   {"email", conta->email},
                   {"rawId", conta->email}};
  json resposta = {{"kind", "identitytoolkit#SetAccountInfoResponse"},
                   {"localId", conta->uid},
                   {"email", conta->email},
                   {"emailVerified", false}};
  if (!conta->nome.empty()) {
    resposta["displayName"] = conta->nome;
    provedor["displayName"] = conta->nome;
  }
  resposta["providerUserInfo"] = json::array({provedor});
  auto retornar = corpo->find("returnSecureToken");
  if (retornar != corpo->end() && retornar->is_boolean() && retornar->get<bool>()) {
    // The new tokens keep the sign-in time of the one presented.
    std::int64_t agora = agora_s();
    std::int64_t auth_time = decodificar_jwt(*id_token)->carga.value("auth_time", agora);
    resposta["idToken"] = emitir_id_token(*conta, auth_time, agora);
    resposta["refreshToken"] = emitir_refresh(conta->uid, auth_time);
    resposta["expiresIn"] = EXPIRA_EM;
  }
  responder_json(res, resposta);
}

void ServicoIdentidade::Impl::tratar_envio_codigo(const httplib::Request& req, httplib::Response& res) {
  auto corpo = ler_corpo_json(req, res);
  if (!corpo) return;
  std::string invalido;
  auto tipo = membro_texto(*corpo, "requestType", invalido);
  auto email_lido = membro_texto(*corpo, "email", invalido);
  if (!invalido.empty()) {
    responder_membro_invalido(res, invalido);
    return;
  }
  if (!tipo || tipo->empty()) {
    responder_erro(res, "MISSING_REQ_TYPE");
    return;
  }
  if (*tipo != "PASSWORD_RESET") {
    responder_erro(res, "INVALID_REQ_TYPE : Unsupported request type.");
    return;
  }
  if (!email_lido || email_lido->empty()) {
    responder_erro(res, "MISSING_EMAIL");
    return;
  }
  if (!email_valido(*email_lido)) {
    responder_erro(res, "INVALID_EMAIL");
    return;
  }
  std::string email = normalizar_email(*email_lido);
  // An unknown address is answered alike: the reply must not tell who has an account.
  if (auto conta = armazenamento->conta_por_email(email)) enviar_codigo_redefinicao(*conta);
  responder_json(res, {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}});
}

void ServicoIdentidade::Impl::tratar_renovacao(const httplib::Request& req, httplib::Response& res) {
  std::string tipo, refresh;
  if (!ler_pedido_renovacao(req, res, tipo, refresh)) return;
  if (tipo.empty()) {
    responder_erro(res, "MISSING_GRANT_TYPE");
    return;
  }
  if (tipo != "refresh_token") {
    responder_erro(res, "INVALID_GRANT_TYPE");
    return;
  }
  if (refresh.empty()) {
    responder_erro(res, "MISSING_REFRESH_TOKEN");
    return;
  }
  auto sessao = armazenamento->buscar_refresh(sha256_hex(refresh));
  auto conta = sessao ? armazenamento->conta_por_uid(sessao->uid) : std::nullopt;
  if (!conta) {
    responder_erro(res, "INVALID_REFRESH_TOKEN");
    return;
  }
  std::string id_token = emitir_id_token(*conta, sessao->auth_time, agora_s());
  // The refresh token stays valid, as Firebase's does.
  responder_json(res, {{"access_token", id_token},
                       {"expires_in", EXPIRA_EM},
                       {"token_type", "Bearer"},
                       {"refresh_token", refresh},
                       {"id_token", id_token},
                       {"user_id", conta->uid},
                       {"project_id", config.projeto_id}});
}

}  // namespace lumaris::servidor
