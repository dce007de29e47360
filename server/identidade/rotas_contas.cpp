// The Firebase-compatible account and token endpoints.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "comum/seguranca.h"
#include "comum/utilidades.h"
#include "identidade/jwt.h"
#include "identidade/respostas.h"
#include "identidade/senhas.h"
#include "identidade/servico_interno.h"

namespace lumaris::servidor {

using namespace identidade;
using nlohmann::json;

namespace {

const std::string kExpiraEm = "3600";  // Firebase sends the lifetime as decimal text
const std::string kFalhaConta =
    "TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled due to many failed "
    "login attempts. You can immediately restore it by resetting your password or you can try again later.";
const std::string kFalhaEndereco =
    "TOO_MANY_ATTEMPTS_TRY_LATER : Too many unsuccessful login attempts. Please try again later.";
// Every password-hashing thread is busy and the queue is full, or a hash found no memory.
const std::string kSenhasOcupadas = "TOO_MANY_ATTEMPTS_TRY_LATER : Too many attempts, try again later.";

bool tipo_e(const httplib::Request& req, std::string_view tipo) {
  std::string valor = req.get_header_value("Content-Type");
  std::transform(valor.begin(), valor.end(), valor.begin(), [](unsigned char c) { return std::tolower(c); });
  return valor.rfind(tipo, 0) == 0 && (valor.size() == tipo.size() || valor[tipo.size()] == ';');
}

void conferir_tipo(const httplib::Request& req, bool aceita_formulario) {
  if (tipo_e(req, "application/json")) return;
  if (aceita_formulario && tipo_e(req, "application/x-www-form-urlencoded")) return;
  throw ErroIdentidade("UNSUPPORTED_CONTENT_TYPE : Send the request as application/json.", 415, "badRequest",
                       "INVALID_ARGUMENT");
}

// Reads `email` and `password` as both sign-up and sign-in take them.
std::pair<std::string, std::string> ler_credenciais(const json& corpo) {
  auto email = membro_texto(corpo, "email");
  auto senha = membro_texto(corpo, "password");
  if (!email || email->empty()) throw ErroIdentidade("MISSING_EMAIL");
  if (!email_valido(*email)) throw ErroIdentidade("INVALID_EMAIL");
  if (!senha || senha->empty()) throw ErroIdentidade("MISSING_PASSWORD");
  if (senha->size() > kMaximoBytesSenha) throw ErroIdentidade("INVALID_PASSWORD : The password is too long.");
  return {normalizar_email(*email), std::move(*senha)};
}

// The refresh call's parameters come form-encoded (as the client sends them) or as JSON:
// gives `grant_type` and `refresh_token`.
std::pair<std::string, std::string> ler_pedido_renovacao(const httplib::Request& req) {
  if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
    auto corpo = ler_corpo_json(req);
    auto tipo = membro_texto(corpo, "grant_type").value_or("");
    return {std::move(tipo), membro_texto(corpo, "refresh_token").value_or("")};
  }
  auto formulario = campos_formulario(req.body);
  auto valor = [&](const char* nome) {
    auto it = formulario.find(nome);
    return it == formulario.end() ? std::string() : it->second;
  };
  return {valor("grant_type"), valor("refresh_token")};
}

// The client's address: the peer's, or behind a trusted proxy the last X-Forwarded-For entry,
// which that proxy appended (the entries before it are whatever the client sent).
std::string endereco_cliente(const httplib::Request& req, const std::vector<std::string>& proxies) {
  if (std::find(proxies.begin(), proxies.end(), req.remote_addr) == proxies.end()) return req.remote_addr;
  const auto cadeia = req.get_header_value("X-Forwarded-For");
  const auto inicio = cadeia.find_last_of(',') == std::string::npos ? 0 : cadeia.find_last_of(',') + 1;
  const auto primeiro = cadeia.find_first_not_of(' ', inicio);
  if (primeiro == std::string::npos) return req.remote_addr;
  return cadeia.substr(primeiro, cadeia.find_last_not_of(' ') + 1 - primeiro);
}

}  // namespace

void ServicoIdentidade::Impl::registrar_contas(httplib::Server& servidor) {
  for (const auto& rota : rotas_contas_) {
    servidor.Post(rota.caminho, [this, &rota](const httplib::Request& req, httplib::Response& res) {
      atender(rota, req, res);
    });
  }
}

void ServicoIdentidade::Impl::atender(const RotaConta& rota, const httplib::Request& req,
                                      httplib::Response& res) {
  try {
    conferir_chave_api(req, config.chave_api);
    conferir_tipo(req, rota.aceita_formulario);
    responder_json(res, 200, (this->*rota.acao)(req));
  } catch (const ErroIdentidade& erro) {
    responder_erro(res, erro);
  } catch (const SenhasIndisponiveis&) {
    responder_erro(res, ErroIdentidade(kSenhasOcupadas));
  } catch (const std::exception& erro) {
    // The exception text goes to the server's error output and never to the caller.
    std::cerr << "identity: " << req.path << " failed: " << erro.what() << std::endl;
    responder_erro(res, ErroIdentidade("INTERNAL_ERROR", 500));
  }
}

json ServicoIdentidade::Impl::tratar_cadastro(const httplib::Request& req) {
  auto [email, senha] = ler_credenciais(ler_corpo_json(req));
  const auto instante = relogio();
  const auto endereco = endereco_cliente(req, config.proxies_confiaveis);
  if (cadastros_por_endereco->bloqueado(endereco, instante)) throw ErroIdentidade(kFalhaEndereco);
  if (contar_caracteres(senha) < kTamanhoMinimoSenha)
    throw ErroIdentidade("WEAK_PASSWORD : Password should be at least 6 characters");
  // Checked before the slow hash; criar_conta checks again inside its transaction.
  if (armazenamento->conta_por_email(email)) throw ErroIdentidade("EMAIL_EXISTS");
  cadastros_por_endereco->registrar_falha(endereco, instante);
  std::string hash = senhas.gerar_hash(senha);
  // Taken after the slow hash, and used for every time in the reply.
  std::int64_t agora = agora_s();
  ContaIdentidade conta{gerar_uid(), email, "", std::move(hash), agora};
  std::string refresh = token_aleatorio(32);
  if (!armazenamento->criar_conta(conta, sha256_hex(refresh), agora)) throw ErroIdentidade("EMAIL_EXISTS");
  return {{"kind", "identitytoolkit#SignupNewUserResponse"},
          {"idToken", emitir_id_token(conta, agora, agora)},
          {"email", conta.email},
          {"refreshToken", refresh},
          {"expiresIn", kExpiraEm},
          {"localId", conta.uid}};
}

json ServicoIdentidade::Impl::tratar_entrada(const httplib::Request& req) {
  auto [email, senha] = ler_credenciais(ler_corpo_json(req));
  auto instante = relogio();
  const auto endereco = endereco_cliente(req, config.proxies_confiaveis);
  const std::string dispositivo = email + " " + endereco;
  if (entradas_recentes->bloqueado(dispositivo, instante)) {
    if (falhas_por_dispositivo->bloqueado(dispositivo, instante)) throw ErroIdentidade(kFalhaConta);
  } else {
    if (falhas_por_endereco->bloqueado(endereco, instante)) throw ErroIdentidade(kFalhaEndereco);
    if (falhas_por_conta->bloqueado(email, instante)) throw ErroIdentidade(kFalhaConta);
  }
  // A wrong password and an unknown e-mail get the same answer after the same work, so
  // that nobody can find out this way which addresses have accounts.
  // An account made by Google sign-in has no password: it takes the same check as an unknown
  // e-mail, and fails.
  auto conta = armazenamento->conta_por_email(email);
  const bool com_senha = conta && !conta->hash_senha.empty();
  bool confere = senhas.confere(com_senha ? conta->hash_senha : hash_ficticio, senha) && com_senha;
  if (!conta || !confere) {
    falhas_por_endereco->registrar_falha(endereco, instante);
    falhas_por_conta->registrar_falha(email, instante);
    falhas_por_dispositivo->registrar_falha(dispositivo, instante);
    throw ErroIdentidade("INVALID_LOGIN_CREDENTIALS");
  }
  falhas_por_conta->esquecer(email);
  falhas_por_dispositivo->esquecer(dispositivo);
  entradas_recentes->esquecer(dispositivo);
  entradas_recentes->registrar_falha(dispositivo, instante);
  std::int64_t agora = agora_s();
  return {{"kind", "identitytoolkit#VerifyPasswordResponse"},
          {"localId", conta->uid},
          {"email", conta->email},
          {"displayName", conta->nome},
          {"idToken", emitir_id_token(*conta, agora, agora)},
          {"registered", true},
          {"refreshToken", emitir_refresh(conta->uid, agora)},
          {"expiresIn", kExpiraEm}};
}

json ServicoIdentidade::Impl::tratar_atualizacao(const httplib::Request& req) {
  auto corpo = ler_corpo_json(req);
  auto id_token = membro_texto(corpo, "idToken");
  auto nome = membro_texto(corpo, "displayName");
  if (!id_token || id_token->empty()) throw ErroIdentidade("MISSING_ID_TOKEN");
  if (nome && contar_caracteres(*nome) > kMaximoCaracteresNome)
    throw ErroIdentidade("INVALID_DISPLAY_NAME : The display name is too long.");
  // Every engine must give the name back as written, and PostgreSQL's text holds no NUL.
  if (nome && nome->find('\0') != std::string::npos)
    throw ErroIdentidade("INVALID_DISPLAY_NAME : The display name must not contain a NUL character.");
  auto usuario = verificar(*id_token);
  if (!usuario) throw ErroIdentidade("INVALID_ID_TOKEN");
  auto conta = armazenamento->conta_por_uid(usuario->uid);
  if (!conta) throw ErroIdentidade("USER_NOT_FOUND");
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
  auto retornar = corpo.find("returnSecureToken");
  if (retornar != corpo.end() && retornar->is_boolean() && retornar->get<bool>()) {
    // The new tokens keep the sign-in time of the one presented.
    std::int64_t agora = agora_s();
    std::int64_t auth_time = decodificar_jwt(*id_token)->carga.value("auth_time", agora);
    resposta["idToken"] = emitir_id_token(*conta, auth_time, agora);
    resposta["refreshToken"] = emitir_refresh(conta->uid, auth_time);
    resposta["expiresIn"] = kExpiraEm;
  }
  return resposta;
}

json ServicoIdentidade::Impl::tratar_envio_codigo(const httplib::Request& req) {
  auto corpo = ler_corpo_json(req);
  auto tipo = membro_texto(corpo, "requestType");
  auto email_lido = membro_texto(corpo, "email");
  if (!tipo || tipo->empty()) throw ErroIdentidade("MISSING_REQ_TYPE");
  if (*tipo != "PASSWORD_RESET") throw ErroIdentidade("INVALID_REQ_TYPE : Unsupported request type.");
  if (!email_lido || email_lido->empty()) throw ErroIdentidade("MISSING_EMAIL");
  if (!email_valido(*email_lido)) throw ErroIdentidade("INVALID_EMAIL");
  std::string email = normalizar_email(*email_lido);
  // An unknown address is answered alike: the reply must not tell who has an account.
  if (auto conta = armazenamento->conta_por_email(email)) enviar_codigo_redefinicao(*conta);
  return {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}};
}

json ServicoIdentidade::Impl::tratar_renovacao(const httplib::Request& req) {
  auto [tipo, refresh] = ler_pedido_renovacao(req);
  if (tipo.empty()) throw ErroIdentidade("MISSING_GRANT_TYPE");
  if (tipo != "refresh_token") throw ErroIdentidade("INVALID_GRANT_TYPE");
  if (refresh.empty()) throw ErroIdentidade("MISSING_REFRESH_TOKEN");
  auto sessao = armazenamento->buscar_refresh(sha256_hex(refresh), agora_s());
  auto conta = sessao ? armazenamento->conta_por_uid(sessao->uid) : std::nullopt;
  if (!conta) throw ErroIdentidade("INVALID_REFRESH_TOKEN");
  std::string id_token = emitir_id_token(*conta, sessao->auth_time, agora_s());
  // The refresh token stays valid, as Firebase's does.
  return {{"access_token", id_token},       {"expires_in", kExpiraEm}, {"token_type", "Bearer"},
          {"refresh_token", refresh},       {"id_token", id_token},    {"user_id", conta->uid},
          {"project_id", config.projeto_id}};
}

}  // namespace lumaris::servidor
