/*
 * Builds the identity service for one of three token sources and checks ID tokens against it. The
 * constructor opens only what the chosen source needs, so the storage, the key ring and the
 * limiters stay unset for "firebase" and "emulador", and code that uses them depends on that
 * choice. A token is looked up among those already verified; failing that, its signature and
 * claims are checked and the result is kept. Tokens issued here are signed with the key ring that
 * later verifies them.
 */
#include "identidade/identidade.h"

#include <httplib.h>

#include <iostream>
#include <stdexcept>

#include "comum/erros.h"
#include "comum/seguranca.h"
#include "identidade/jwt.h"
#include "identidade/respostas.h"
#include "identidade/senhas.h"
#include "identidade/servico_interno.h"

namespace lumaris::servidor {

using namespace identidade;

namespace {

// Lifetime of an issued ID token; the key ring is given it too, plus the clock tolerance.
constexpr std::int64_t kValidadeIdTokenS = 3600;

}  // namespace

ServicoIdentidade::Impl::Impl(ConfigIdentidade c) : config(std::move(c)) {
  // Set before anything else because agora_s and the certificate fetchers read the time through
  // it.
  relogio = config.relogio ? config.relogio : [] { return std::chrono::system_clock::now(); };
  if (config.projeto_id.empty()) throw ErroConfiguracao("PROJECT_ID must not be empty");

  if (config.fonte_tokens == "lumaris") {
    if (config.chave_api.empty()) throw ErroConfiguracao("FIREBASE_API_KEY must not be empty");
    if (config.pasta_dados.empty()) throw ErroConfiguracao("the data folder must be given");
    // Needed with PostgreSQL as well, since the cofre file lives in this folder either way. A
    // failure here throws filesystem_error, which is a std::runtime_error as the header promises.
    std::filesystem::create_directories(config.pasta_dados);
    if (config.vida_chave_s < 24 * 3600) throw ErroConfiguracao("SIGNING_KEY_DAYS must be at least 1");
    armazenamento = config.postgres ? abrir_armazenamento_postgres(*config.postgres)
                                    : abrir_armazenamento_sqlite(config.pasta_dados / "identidade.db");
    // Storage and cofre come first because the key ring is built on both. The ring also receives
    // 3660 seconds, an ID token's hour plus the 60 seconds of tolerance.
    cofre = std::make_unique<Cofre>(config.pasta_dados / kArquivoCofre);
    // Earlier versions kept their one key in this file; it moves into the database.
    chaveiro = std::make_unique<Chaveiro>(
        *armazenamento, *cofre, config.vida_chave_s, kValidadeIdTokenS + kToleranciaRelogioS,
        [this] { return agora_s(); }, config.pasta_dados / "identidade-chave.pem");
    using std::chrono::hours, std::chrono::minutes;
    // Each limiter has its own name, which keeps its counts apart in the shared database. Here the
    // tenth failure counted within 15 minutes makes bloqueado answer true for that key.
    falhas_por_conta.emplace(*armazenamento, "conta", 10, minutes(15), 10000);
    falhas_por_endereco.emplace(*armazenamento, "endereco", 50, minutes(15), 10000);
    // With a limit of 1, a single counted entry is enough for bloqueado to answer true, over a
    // window of 30 days.
    entradas_recentes.emplace(*armazenamento, "entrada_recente", 1, hours(24 * 30), 10000);
    falhas_por_dispositivo.emplace(*armazenamento, "dispositivo", 10, minutes(15), 10000);
    cadastros_por_endereco.emplace(*armazenamento, "cadastro", config.cadastros_por_hora, hours(1), 10000);
    // The random password behind this hash is not kept, so nobody can present the one that matches
    // it.
    hash_ficticio = gerar_hash_senha(token_aleatorio());
    chaves_google = std::make_unique<CertificadosGoogle>(
        config.url_chaves_google, relogio, CertificadosGoogle::Formato::jwks, "GOOGLE_JWKS_URL");
  } else if (config.fonte_tokens == "firebase") {
    // This source opens no storage, so verificar skips its session cut-off for these tokens.
    certificados = std::make_unique<CertificadosGoogle>(config.url_certificados, relogio,
                                                        CertificadosGoogle::Formato::certificados_x509,
                                                        "FIREBASE_CERTS_URL");
  } else if (config.fonte_tokens == "emulador") {
    if (!config.escuta_loopback)
      throw ErroConfiguracao(
          "TOKEN_SOURCE=emulador accepts unsigned tokens and is refused unless the server listens on "
          "loopback only");
  } else {
    throw ErroConfiguracao("unknown TOKEN_SOURCE \"" + config.fonte_tokens +
                           "\" (expected lumaris, firebase or emulador)");
  }
}

std::int64_t ServicoIdentidade::Impl::agora_s() const {
  return std::chrono::duration_cast<std::chrono::seconds>(relogio().time_since_epoch()).count();
}

// One reading of the clock serves the lookup, the claim checks and the storing, so a token cannot
// be judged at two different instants within a call. A refused token is not stored and goes
// through the full check again next time.
std::optional<UsuarioAutenticado> ServicoIdentidade::Impl::verificar(std::string_view id_token) const {
  const std::int64_t agora = agora_s();
  auto verificado = verificados.achar(id_token, agora);
  if (!verificado) {
    verificado = verificar_assinatura(id_token, agora);
    if (!verificado) return std::nullopt;
    verificados.guardar(id_token, *verificado, agora);
  }
  // A password reset ends every session, also those whose ID token has not expired yet: looked
  // up on every request, known token or not.
  if (armazenamento && verificado->iat < armazenamento->valido_desde(verificado->usuario.uid))
    return std::nullopt;
  return std::move(verificado->usuario);
}

// The header decides which key is looked up, then the signature is checked, and the claims are
// read last, so with a signed source no claim counts before the signature has held.
std::optional<identidade::TokensVerificados::Verificado> ServicoIdentidade::Impl::verificar_assinatura(
    std::string_view id_token, std::int64_t agora) const {
  auto jwt = decodificar_jwt(id_token);
  if (!jwt) return std::nullopt;
  // A header field that is missing or not a string becomes empty text, which the comparisons below
  // refuse without an exception.
  auto texto = [&](const char* nome) {
    auto it = jwt->cabecalho.find(nome);
    return it != jwt->cabecalho.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string alg = texto("alg");
  const std::string kid = texto("kid");

  if (config.fonte_tokens == "emulador") {
    // The emulator signs nothing; that is why this source is only allowed on loopback.
    if (alg != "none" || !jwt->assinatura.empty()) return std::nullopt;
  } else {
    // The algorithm is fixed here, never taken from the token: "none" and HMAC tokens are
    // refused whatever their header says.
    if (alg != "RS256" || kid.empty()) return std::nullopt;
    if (config.fonte_tokens == "lumaris") {
      // A `kid` the ring does not know gives no key, and the token is refused just like one with a
      // bad signature.
      auto publica = chaveiro->para_verificar(kid);
      if (!publica || !publica->verificar_rs256(jwt->conteudo_assinado, jwt->assinatura)) return std::nullopt;
    } else {
      auto publica = certificados->chave(kid);
      if (!publica || !publica->verificar_rs256(jwt->conteudo_assinado, jwt->assinatura)) return std::nullopt;
    }
  }
  auto usuario = validar_claims(jwt->carga, config.projeto_id, agora);
  if (!usuario) return std::nullopt;
  // validar_claims has checked that both are numbers.
  return identidade::TokensVerificados::Verificado{std::move(*usuario), jwt->carga["iat"].get<std::int64_t>(),
                                                   jwt->carga["exp"].get<std::int64_t>()};
}

// `auth_time` is the moment of sign-in and `agora` the moment of issue, kept apart so that a token
// issued later can still carry the earlier sign-in. With `agora` at 1000, `exp` is 4600. The
// issuer, audience and `sub` must match what validar_claims demands, or the server would refuse
// its own tokens.
std::string ServicoIdentidade::Impl::emitir_id_token(const ContaIdentidade& conta, std::int64_t auth_time,
                                                     std::int64_t agora,
                                                     const std::string& google_sub) const {
  nlohmann::json carga = {
      {"iss", "https://securetoken.google.com/" + config.projeto_id},
      {"aud", config.projeto_id},
      {"auth_time", auth_time},
      {"user_id", conta.uid},
      {"sub", conta.uid},
      {"iat", agora},
      {"exp", agora + kValidadeIdTokenS},
      {"email", conta.email},
      {"email_verified", false},
      {"firebase", {{"identities", {{"email", {conta.email}}}}, {"sign_in_provider", "password"}}},
  };
  if (!google_sub.empty()) {
    // json::array makes the one-element list explicit, the same shape as the e-mail entry, which
    // stays beside it.
    carga["firebase"]["identities"]["google.com"] = nlohmann::json::array({google_sub});
    carga["firebase"]["sign_in_provider"] = "google.com";
  }
  if (!conta.nome.empty()) carga["name"] = conta.nome;
  // The header takes its `kid` from this key, and verificar_assinatura finds the public half by
  // it.
  return montar_jwt_rs256(carga, *chaveiro->para_assinar());
}

void ServicoIdentidade::Impl::registrar_chaves(httplib::Server& servidor) {
  // The public keys of every live token, for a service that checks this server's ID tokens.
  servidor.Get("/.well-known/jwks.json", [this](const httplib::Request&, httplib::Response& res) {
    try {
      // Caches may keep the set for five minutes, so a service that checks tokens can learn of a
      // new key that much later.
      res.set_header("Cache-Control", "public, max-age=300");
      res.set_content(chaveiro->jwks().dump(), "application/json");
    } catch (const std::exception& erro) {
      std::cerr << "identity: the key set failed: " << erro.what() << std::endl;
      responder_erro(res, ErroIdentidade("INTERNAL_ERROR", 500));
    }
  });
}

// The returned text is the only plain copy: the database gets its SHA-256, so whoever looks a
// refresh token up must hash it first. A change to the hash would orphan the tokens already
// stored.
std::string ServicoIdentidade::Impl::emitir_refresh(const std::string& uid, std::int64_t auth_time) {
  std::string token = token_aleatorio(32);
  armazenamento->guardar_refresh(sha256_hex(token), uid, auth_time, agora_s());
  return token;
}

ServicoIdentidade::ServicoIdentidade(ConfigIdentidade config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defined here, where Impl is a complete type; unique_ptr could not delete it from the header's
// forward declaration.
ServicoIdentidade::~ServicoIdentidade() = default;

// The early return is also a safeguard: the handlers below use the storage and the key ring, which
// are null for the other sources.
void ServicoIdentidade::registrar_rotas(httplib::Server& servidor) {
  // With Firebase or the emulator as the source, the client talks to them directly.
  if (impl_->config.fonte_tokens != "lumaris") return;
  impl_->registrar_contas(servidor);
  impl_->registrar_redefinicao(servidor);
  impl_->registrar_chaves(servidor);
}

std::optional<UsuarioAutenticado> ServicoIdentidade::verificar_token(std::string_view id_token) const {
  return impl_->verificar(id_token);
}

}  // namespace lumaris::servidor
