// Google sign-in by device code against a scripted OAuth and identity service, with a clock
// that the polling's sleeps move instead of waiting.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "identity/auth_manager.h"
#include "lumaris_teste/apoio_teste.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"

namespace lumaris {
namespace {

// Runs the device-code sign-in of GerenciadorAutenticacao from start to finish without real
// waiting. The fixture gives the session a clock and a sleep function; each sleep records its
// length, moves the clock forward and installs the reply that the next poll will get. A scenario
// is therefore a list of replies set with roteiro(), followed by entrar(), which returns the
// failure's text or an empty string. The tests then compare that text, the recorded sleeps and the
// requests the server received. Table-driven tests reuse one session, server and clock for all
// their cases, so counters and time carry over from case to case.
const char* const DISPOSITIVO = "/device/code";
const char* const TOKEN = "/token";
const char* const IDP = "/v1/accounts:signInWithIdp";
const char* const LOGIN = "/v1/accounts:signInWithPassword";

// Expected whenever a reply cannot be parsed as JSON, whatever its status: HTML under 200 and
// under 502 both lead here.
const std::string NAO_JSON = "Não foi possível conectar ao servidor de login. Verifique sua internet.";
// Expected when the reply is valid JSON but lacks something the flow needs: device_code,
// user_code, or an id_token that is absent or empty.
const std::string SEM_INFORMACOES = "O Google não devolveu as informações esperadas. Tente novamente.";
const std::string CANCELADO = "Login cancelado.";
const std::string TEMPO = "Tempo esgotado pra confirmar o login. Tente novamente.";

using Json = nlohmann::json;

// A complete, valid device reply; tests change one member at a time. Its interval and expires_in
// equal what the flow assumes when they are absent, 5 s and 1800 s.
Json dispositivo() {
  return {{"device_code", "dc-1"},
          {"user_code", "ABCD-EFGH"},
          {"verification_url", "https://www.google.com/device"},
          {"interval", 5},
          {"expires_in", 1800}};
}
// Works on its own copy, so a Json passed by name keeps the member. Erasing a key that is not
// there changes nothing.
Json sem(Json j, const char* membro) {
  j.erase(membro);
  return j;
}
struct Passo {
  int status;
  std::string corpo;
};
// Keeps the flow polling at the current interval. The error member marks it as a wait, although
// the status is not a success.
const Passo PENDENTE{428, R"({"error": "authorization_pending"})"};
// Keeps the flow polling too, but adds 5 s to every later wait.
const Passo DEVAGAR{403, R"({"error": "slow_down"})"};
const Passo CONFIRMADO{200,
                       R"({"access_token": "ya29", "id_token": "google-id-token", "token_type": "Bearer"})"};

// `extra` is raw JSON text pasted before the closing brace, so it must start with a comma unless
// it is empty. An empty string gives a reply without displayName.
std::string login_idp(const std::string& extra = R"(, "displayName": "Ana Souza")") {
  return R"({"idToken": "tok-g", "refreshToken": "r-g", "localId": "u-g", "email": "ana@gmail.example",
             "expiresIn": "3600", "providerId": "google.com")" +
         extra + "}";
}

class GoogleTeste : public ::testing::Test {
 protected:
  GoogleTeste() {
    cfg_ = teste::configuracao_para(srv_.url());
    cfg_.GOOGLE_CLIENT_ID = "cliente.apps.googleusercontent.com";
    cfg_.GOOGLE_CLIENT_SECRET = "segredo-do-cliente";
    // Google's calls and the identity service's go to the same scripted server, so a single
    // request log covers the whole flow.
    cfg_.GOOGLE_OAUTH_URL = srv_.url();
    // Shown to the student only when the device reply has no usable verification address of its
    // own.
    cfg_.GOOGLE_DEVICE_PAGE_URL = "https://pagina.example/device";
    cfg_.FIREBASE_REQUEST_URI = "https://projeto.example";
    sessao_.configurar(cfg_, arquivo());
    // Each sleep moves the clock, then plays the next scripted poll reply.
    sessao_.usar_relogio_google({[this] { return agora_; },
                                 [this](double segundos) {
                                   // Must come before the reply is chosen: the number of recorded
                                   // sleeps is the position in the script.
                                   sonos_.push_back(segundos);
                                   agora_ += segundos;
                                   // An empty std::function throws when called, and most tests set
                                   // no hook. The hook runs before the poll's reply is installed,
                                   // which lets a test act in the middle of a wait.
                                   if (ao_dormir_) ao_dormir_();
                                   const size_t n = sonos_.size();
                                   // Sleep n plays roteiro_[n - 1]; once the script runs out,
                                   // depois_ repeats. With two scripted replies, the third sleep
                                   // and those after it get depois_.
                                   const Passo& p = n <= roteiro_.size() ? roteiro_[n - 1] : depois_;
                                   srv_.responder(TOKEN, p.status, p.corpo);
                                 }});
    // Default replies for a sign-in that works, so a test overrides only the endpoint it is about.
    srv_.responder(DISPOSITIVO, 200, dispositivo().dump());
    srv_.responder(IDP, 200, login_idp());
  }

  std::filesystem::path arquivo() const { return pasta_.caminho() / "sessao.json"; }
  // Runs the flow; empty when it succeeds, else the failure's message.
  std::string entrar(std::function<bool()> cancelar = {}) {
    // Restarts the script at its first reply. The clock, codigos_ and the server's request counts
    // are left as they are, so tests that repeat the flow clear them or compare differences.
    sonos_.clear();
    try {
      sessao_.entrar_com_google(
          [this](const std::string& codigo, const std::string& url) {
            codigos_.push_back({codigo, url});
            // Taken inside the callback, because after the flow returns the count could no longer
            // tell whether a poll had come before the code was shown.
            polls_ao_receber_codigo_ = srv_.contar(TOKEN);
          },
          cancelar);
    } catch (const ErroAutenticacao& e) {
      // Only sign-in errors become text; an exception of another type escapes and fails the test.
      return e.what();
    }
    return {};
  }
  // Call before entrar(). With the default `depois`, a flow that outlives its script keeps getting
  // "pending" until its deadline, so polling too long shows up as a time-out message.
  void roteiro(std::vector<Passo> passos, Passo depois = PENDENTE) {
    roteiro_ = std::move(passos);
    depois_ = std::move(depois);
  }
  // Checks both places a login could remain: the session in memory, which must refuse to give a
  // token, and the file on disk, which must not exist.
  void sem_login() {
    EXPECT_EQ(teste::falha<ErroAutenticacao>([&] { sessao_.obter_token_valido(); }),
              "Você precisa entrar na sua conta.");
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
  }

  teste::PastaTemporaria pasta_;
  teste::ServidorRoteiro srv_;
  Configuracao cfg_;
  GerenciadorAutenticacao sessao_;
  // An arbitrary start; the tests look only at durations, never at the absolute time.
  double agora_ = 1'000'000;
  std::vector<double> sonos_;
  std::function<void()> ao_dormir_;
  std::vector<Passo> roteiro_;
  Passo depois_ = PENDENTE;
  std::vector<std::pair<std::string, std::string>> codigos_;
  // -1 means the code callback never ran, which a test can tell apart from 0, "ran before any
  // poll".
  int polls_ao_receber_codigo_ = -1;
};

TEST_F(GoogleTeste, FluxoCompletoComEsperaEDesaceleracao) {
  // The waits follow from the replies: 5 s then pending, 5 s then slow down, which raises the
  // interval to 10, 10 s then pending, 10 s then confirmed.
  roteiro({PENDENTE, DEVAGAR, PENDENTE, CONFIRMADO});
  ASSERT_EQ(entrar(), "");
  EXPECT_EQ(
      codigos_,
      (std::vector<std::pair<std::string, std::string>>{{"ABCD-EFGH", "https://www.google.com/device"}}));
  EXPECT_EQ(polls_ao_receber_codigo_, 0);  // the first poll comes one interval after the code
  EXPECT_EQ(sonos_, (std::vector<double>{5, 5, 10, 10}));
  EXPECT_EQ(sessao_.nome(), "Ana Souza");
  EXPECT_EQ(sessao_.obter_token_valido(), "tok-g");
  // The file holds the refresh token and the name only; the ID token is not written to disk.
  EXPECT_EQ(teste::ler_arquivo(arquivo()), R"({"refresh_token": "r-g", "nome": "Ana Souza"})");

  auto pedido_dispositivo = srv_.ultimo(DISPOSITIVO);
  EXPECT_EQ(pedido_dispositivo.alvo, DISPOSITIVO);  // Google's calls carry no API key
  EXPECT_EQ(pedido_dispositivo.corpo,
            "client_id=cliente.apps.googleusercontent.com&scope=openid+email+profile");
  EXPECT_EQ(pedido_dispositivo.cabecalho("Content-Type"), "application/x-www-form-urlencoded");
  auto poll = srv_.ultimo(TOKEN);
  EXPECT_EQ(poll.alvo, TOKEN);
  // Compared as exact text, so the order of the fields matters, as does the encoding of each colon
  // in the grant type as %3A.
  EXPECT_EQ(poll.corpo,
            "client_id=cliente.apps.googleusercontent.com&client_secret=segredo-do-cliente&device_code=dc-1"
            "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(srv_.contar(TOKEN), 4);
  auto idp = srv_.ultimo(IDP);
  EXPECT_EQ(idp.alvo, std::string(IDP) + "?key=chave+de+teste");
  // postBody is a form-encoded string inside the JSON. The members are in alphabetical order
  // because nlohmann::json sorts object keys by default.
  EXPECT_EQ(
      idp.corpo,
      R"({"postBody":"id_token=google-id-token&providerId=google.com","requestUri":"https://projeto.example",)"
      R"("returnIdpCredential":true,"returnSecureToken":true})");
  for (const auto& pedido : srv_.pedidos()) {
    EXPECT_EQ(pedido.metodo, "POST");
    EXPECT_EQ(pedido.cabecalho("User-Agent"), "LumarisDesktop/1.0");
  }
}

// Every failure of the flow, from the not-configured check to the identity service's refusal:
// its message, and a state that stays signed out.
TEST_F(GoogleTeste, CadaFalhaComSuaMensagem) {
  // One reply for each stage of the flow. A case that fails at the device request leaves `polls`
  // empty, and its `idp` reply goes unused.
  struct Caso {
    const char* nome;
    Passo dispositivo;
    std::vector<Passo> polls;
    Passo idp;
    std::string mensagem;
  };
  const Passo ok{200, dispositivo().dump()};
  const Passo idp_ok{200, login_idp()};
  const std::vector<Caso> casos = {
      {"recusa com descrição",
       {400, R"({"error": "invalid_client", "error_description": "The OAuth client was not found."})"},
       {},
       idp_ok,
       "Não consegui iniciar o login com Google: The OAuth client was not found."},
      {"recusa só com error",
       {401, R"({"error": "invalid_client", "error_description": ""})"},
       {},
       idp_ok,
       "Não consegui iniciar o login com Google: invalid_client"},
      {"recusa sem detalhe",
       {400, "{}"},
       {},
       idp_ok,
       "Não consegui iniciar o login com Google: erro desconhecido"},
      {"dispositivo não é JSON", {200, "<html>ok</html>"}, {}, idp_ok, NAO_JSON},
      {"dispositivo 502 em HTML", {502, "<html>Bad Gateway</html>"}, {}, idp_ok, NAO_JSON},
      {"sem device_code", {200, sem(dispositivo(), "device_code").dump()}, {}, idp_ok, SEM_INFORMACOES},
      {"sem user_code", {200, sem(dispositivo(), "user_code").dump()}, {}, idp_ok, SEM_INFORMACOES},
      {"aluno recusou",
       ok,
       {PENDENTE, {403, R"({"error": "access_denied"})"}},
       idp_ok,
       "Login cancelado ou recusado pelo Google (access_denied)."},
      {"código expirou",
       ok,
       {{400, R"({"error": "expired_token"})"}},
       idp_ok,
       "Login cancelado ou recusado pelo Google (expired_token)."},
      {"poll recusado sem error",
       ok,
       {{400, "{}"}},
       idp_ok,
       "Login cancelado ou recusado pelo Google (erro desconhecido)."},
      {"poll não é JSON", ok, {PENDENTE, {503, "Service Unavailable"}}, idp_ok, NAO_JSON},
      {"token sem id_token", ok, {{200, R"({"access_token": "ya29"})"}}, idp_ok, SEM_INFORMACOES},
      {"id_token vazio", ok, {{200, R"({"id_token": ""})"}}, idp_ok, SEM_INFORMACOES},
      {"Firebase recusa o token",
       ok,
       {CONFIRMADO},
       {400, R"({"error": {"message": "INVALID_IDP_RESPONSE : bad"}})"},
       "Algo deu errado. Tente novamente."},
      {"Firebase com código conhecido",
       ok,
       {CONFIRMADO},
       {400, R"({"error": {"message": "TOO_MANY_ATTEMPTS_TRY_LATER"}})"},
       "Muitas tentativas. Aguarde um instante e tente de novo."},
      {"Firebase pede confirmação",
       ok,
       {CONFIRMADO},
       {200, R"({"needConfirmation": true, "email": "a@gmail.example", "providerId": "google.com"})"},
       "Já existe uma conta com esse email. Tente entrar."},
      {"Firebase sem tokens",
       ok,
       {CONFIRMADO},
       {200, R"({"displayName": "X"})"},
       "O servidor de login respondeu algo inesperado. Tente novamente."},
      {"Firebase não é JSON", ok, {CONFIRMADO}, {200, "<html>"}, NAO_JSON},
  };
  // The cases share one session, so a login left behind by any of them would still be visible to
  // the check after the loop.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    srv_.responder(DISPOSITIVO, caso.dispositivo.status, caso.dispositivo.corpo);
    srv_.responder(IDP, caso.idp.status, caso.idp.corpo);
    roteiro(caso.polls);
    EXPECT_EQ(entrar(), caso.mensagem);
    // As many sleeps as scripted polls means the flow stopped at the failing reply: none after a
    // refused device request, two when the refusal follows one pending reply.
    EXPECT_EQ(sonos_.size(), caso.polls.size());
  }
  sem_login();
}

TEST_F(GoogleTeste, SemClientIdNadaVaiPelaRede) {
  // An empty ID and both forms of the unfilled placeholder count as not configured, and are caught
  // before any request is made.
  for (const char* id : {"", "COLE_AQUI", "COLE_AQUI.apps.googleusercontent.com"}) {
    SCOPED_TRACE(id);
    cfg_.GOOGLE_CLIENT_ID = id;
    sessao_.configurar(cfg_, arquivo());
    EXPECT_EQ(
        entrar(),
        "O login com Google ainda não foi configurado nesse app. Veja o README.md pra criar o Client ID "
        "no Google Cloud.");
  }
  EXPECT_TRUE(srv_.pedidos().empty());
  EXPECT_TRUE(codigos_.empty());
}

TEST_F(GoogleTeste, EnderecoDeVerificacao) {
  struct Caso {
    Json resposta;
    std::string url;
  };
  // Has both address members, with verification_url empty: an empty value must count as missing
  // and give way to verification_uri.
  Json vazio = dispositivo();
  vazio["verification_url"] = "";
  vazio["verification_uri"] = "https://uri.example/device";
  const std::vector<Caso> casos = {
      {dispositivo(), "https://www.google.com/device"},
      {[] {
         Json j = sem(dispositivo(), "verification_url");
         j["verification_uri"] = "https://uri.example/device";
         return j;
       }(),
       "https://uri.example/device"},
      {vazio, "https://uri.example/device"},
      {sem(dispositivo(), "verification_url"), "https://pagina.example/device"},
  };
  // With an empty script each sleep installs the confirmation, so every case signs in on its first
  // poll.
  roteiro({}, CONFIRMADO);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.resposta.dump());
    srv_.responder(DISPOSITIVO, 200, caso.resposta.dump());
    // entrar() only appends to this list, so without clearing it the size check would fail from
    // the second case on.
    codigos_.clear();
    ASSERT_EQ(entrar(), "");
    ASSERT_EQ(codigos_.size(), 1u);
    EXPECT_EQ(codigos_[0].second, caso.url);
  }
}

TEST_F(GoogleTeste, IntervaloEPrazo) {
  // `depois` answers the polls beyond the script: CONFIRMADO ends the case with a login, PENDENTE
  // lets it run into the deadline.
  struct Caso {
    const char* nome;
    Json resposta;
    std::vector<Passo> polls;
    Passo depois;
    std::vector<double> sonos;
    std::string mensagem;
  };
  Json curto = dispositivo();
  curto["expires_in"] = 12;
  Json sete = dispositivo();
  sete["expires_in"] = 7;
  Json dois = dispositivo();
  dois["interval"] = 2;
  const std::vector<Caso> casos = {
      {"sem interval: 5 s, e 15 s depois de duas desacelerações",
       sem(dispositivo(), "interval"),
       {DEVAGAR, DEVAGAR, PENDENTE},
       CONFIRMADO,
       {5, 10, 15, 15},
       ""},
      {"interval da resposta", dois, {PENDENTE}, CONFIRMADO, {2, 2}, ""},
      // Cycles start at 0, 5 and 10 s; the one at 15 s would start after the deadline.
      {"prazo curto", curto, {}, PENDENTE, {5, 5, 5}, TEMPO},
      // The cycle that starts at 5 s, before the 7-s deadline, runs its poll to the end.
      {"ciclo começado antes do prazo termina", sete, {PENDENTE}, CONFIRMADO, {5, 5}, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    srv_.responder(DISPOSITIVO, 200, caso.resposta.dump());
    roteiro(caso.polls, caso.depois);
    EXPECT_EQ(entrar(), caso.mensagem);
    EXPECT_EQ(sonos_, caso.sonos);
  }

  // Without expires_in, half an hour: with a 10-minute interval the cycles start at 0, 600 and
  // 1200 s, and the one that would start at 1800 s does not.
  Json longo = sem(dispositivo(), "expires_in");
  longo["interval"] = 600;
  srv_.responder(DISPOSITIVO, 200, longo.dump());
  roteiro({}, PENDENTE);
  // Earlier cases have already moved the shared clock, so the elapsed time is measured from here.
  const double inicio = agora_;
  EXPECT_EQ(entrar(), TEMPO);
  EXPECT_EQ(sonos_, (std::vector<double>{600, 600, 600}));
  EXPECT_EQ(agora_ - inicio, 1800);
}

TEST_F(GoogleTeste, CancelamentoVistoSoNoInicioDoCiclo) {
  // `ja_cancelado` sets the flag before the flow starts; otherwise it is raised during the first
  // sleep. The poll after that sleep still runs, and its outcome decides the result unless it asks
  // for another cycle.
  struct Caso {
    const char* nome;
    std::vector<Passo> polls;
    bool ja_cancelado;
    std::string mensagem;
    int polls_feitos;
  };
  const std::vector<Caso> casos = {
      {"cancelado antes da primeira espera", {}, true, CANCELADO, 0},
      {"cancelado durante a espera", {PENDENTE}, false, CANCELADO, 1},
      {"cancelado durante a espera, depois de desacelerar", {DEVAGAR}, false, CANCELADO, 1},
      // The student had confirmed in the browser already: the sign-in goes through.
      {"cancelado depois de confirmar no navegador", {CONFIRMADO}, false, "", 1},
      {"outra falha depois do cancelamento",
       {{403, R"({"error": "access_denied"})"}},
       false,
       "Login cancelado ou recusado pelo Google (access_denied).",
       1},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    bool cancelar = caso.ja_cancelado;
    // Captures this iteration's local flag by reference, so the hook has to be replaced in every
    // iteration before the flow runs again.
    ao_dormir_ = [&] { cancelar = true; };
    roteiro(caso.polls);
    // The server's count spans all cases, so only the difference belongs to this one.
    const int antes = srv_.contar(TOKEN);
    EXPECT_EQ(entrar([&] { return cancelar; }), caso.mensagem);
    EXPECT_EQ(srv_.contar(TOKEN) - antes, caso.polls_feitos);
  }
}

TEST_F(GoogleTeste, SemDisplayNameONomeEAluno) {
  srv_.responder(LOGIN, 200, login_idp(R"(, "displayName": "Nome Antigo")"));
  // Gives the session a name first, to show that a Google login without one replaces it with the
  // default instead of keeping the previous user's.
  sessao_.entrar("a@b.c", "segredo");
  ASSERT_EQ(sessao_.nome(), "Nome Antigo");
  // Once with displayName absent and once with it empty; both must give the default name, in
  // memory and in the file.
  for (const char* extra : {"", R"(, "displayName": "")"}) {
    SCOPED_TRACE(extra);
    srv_.responder(IDP, 200, login_idp(extra));
    roteiro({CONFIRMADO});
    ASSERT_EQ(entrar(), "");
    EXPECT_EQ(sessao_.nome(), "Aluno");
    EXPECT_EQ(teste::ler_arquivo(arquivo()), R"({"refresh_token": "r-g", "nome": "Aluno"})");
  }
}

}  // namespace
}  // namespace lumaris
