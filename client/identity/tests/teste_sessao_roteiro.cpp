// The session manager against a scripted identity service: the replies the real services
// will not give on demand, the session file, and the races of the token refresh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <latch>
#include <thread>

#include "identity/auth_manager.h"
#include "lumaris_teste/apoio_teste.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"

namespace lumaris {
namespace {

// Runs the session manager against a local scripted service: a test fixes the status and body for
// a path, calls the manager, then checks the message, the name, the token, the session file and
// the requests the service recorded. Fixed values show which reply reached the state, since tok-1
// and r-1 come from a sign-in while tok-2 and r-2 come from a refresh. A script stays in force
// until it is replaced. The refresh races hold the reply, wait for the request to arrive, act in
// between, then release the reply and join the threads before reading results.
const char* const CADASTRO = "/v1/accounts:signUp";
const char* const PERFIL = "/v1/accounts:update";
const char* const LOGIN = "/v1/accounts:signInWithPassword";
const char* const REDEFINIR = "/v1/accounts:sendOobCode";
const char* const TOKEN = "/v1/token";

// Three different failures: a body that does not parse as JSON, a success reply with a member
// missing or of the wrong type, and a refusal whose code has no message of its own.
const std::string NAO_JSON = "Não foi possível conectar ao servidor de login. Verifique sua internet.";
const std::string INCOMPLETA = "O servidor de login respondeu algo inesperado. Tente novamente.";
const std::string DESCONHECIDA = "Algo deu errado. Tente novamente.";

// The extra text is pasted as raw JSON after the email, so it must be empty or begin with a comma.
// Passing anything else replaces the default, so login(R"(, "displayName": "Ana")") also leaves
// expiresIn out.
std::string login(const std::string& extra = R"(, "expiresIn": "3600")") {
  return R"({"idToken": "tok-1", "refreshToken": "r-1", "localId": "u1", "email": "a@b.c")" + extra + "}";
}
// The token endpoint names its members with underscores, unlike the sign-in reply, and sends the
// lifetime as a string. Both arguments are pasted unescaped, so "x" gives a well-formed reply with
// an unusable lifetime.
std::string renovacao(const std::string& refresh = "r-2", const std::string& expira = "3600") {
  return R"({"id_token": "tok-2", "refresh_token": ")" + refresh + R"(", "user_id": "u1", "expires_in": ")" +
         expira + "\"}";
}
// The text lands unescaped in error.message, so it must not contain quotes or backslashes.
std::string recusa(const std::string& mensagem) {
  return R"({"error": {"code": 400, "message": ")" + mensagem + "\"}}";
}

template <typename F>
std::string falha(F&& chamada) {
  return teste::falha<ErroAutenticacao>(chamada);
}

// GoogleTest builds a new fixture for each test, so a test starts signed out, with no session file
// and no recorded requests.
class SessaoTeste : public ::testing::Test {
 protected:
  SessaoTeste() { configurar(PRAZOS_IDENTIDADE); }

  // May be called again in the middle of a test to change the time limits; the service and the
  // session file stay the same.
  void configurar(const Prazos& prazos) {
    sessao_.configurar(teste::configuracao_para(srv_.url()), arquivo(), prazos);
  }
  std::filesystem::path arquivo() const { return pasta_.caminho() / "sessao.json"; }
  // The temporary stream closes at the end of the statement, so the content is on disk when the
  // manager reads it. Binary mode keeps the bytes exact for the comparisons made with ler().
  void gravar(const std::string& conteudo) const { std::ofstream(arquivo(), std::ios::binary) << conteudo; }
  std::string ler() const { return teste::ler_arquivo(arquivo()); }
  mode_t modo() const { return teste::modo_arquivo(arquivo()); }
  // Also leaves this reply scripted for later sign-ins in the same test.
  void entrar_com(const std::string& resposta) {
    srv_.responder(LOGIN, 200, resposta);
    sessao_.entrar("a@b.c", "segredo");
  }

  // Members are destroyed in reverse order, so the manager goes first, while the service and the
  // folder it was configured with still exist.
  teste::PastaTemporaria pasta_;
  teste::ServidorRoteiro srv_;
  GerenciadorAutenticacao sessao_;
};

TEST_F(SessaoTeste, PedidosEnviadosAoServicoDeIdentidade) {
  srv_.responder(CADASTRO, 200, login());
  srv_.responder(PERFIL, 200, "{}");
  srv_.responder(REDEFINIR, 200, "{}");
  srv_.responder(TOKEN, 200, renovacao());
  sessao_.criar_conta("Zé", "a@b.c", "s&nha 1");
  // A lifetime of 60 seconds already counts as expired, which forces the token request below to go
  // through TOKEN.
  entrar_com(login(R"(, "expiresIn": "60")"));
  sessao_.recuperar_senha("a@b.c");
  EXPECT_EQ(sessao_.obter_token_valido(), "tok-2");

  const std::string chave = "?key=chave+de+teste";
  auto cadastro = srv_.ultimo(CADASTRO);
  EXPECT_EQ(cadastro.alvo, CADASTRO + chave);
  // Bodies are compared as text, so member order and the absence of spaces count too. The
  // ampersand in the password must arrive unchanged, because this body is JSON and not a form.
  EXPECT_EQ(cadastro.corpo, R"({"email":"a@b.c","password":"s&nha 1","returnSecureToken":true})");
  EXPECT_EQ(cadastro.cabecalho("Content-Type"), "application/json");
  // The profile update is authorised with the tok-1 that the sign-up has just returned, so it can
  // only follow the sign-up.
  EXPECT_EQ(srv_.ultimo(PERFIL).corpo, R"({"idToken":"tok-1","displayName":"Zé","returnSecureToken":false})");
  EXPECT_EQ(srv_.ultimo(LOGIN).corpo, R"({"email":"a@b.c","password":"segredo","returnSecureToken":true})");
  EXPECT_EQ(srv_.ultimo(REDEFINIR).corpo, R"({"requestType":"PASSWORD_RESET","email":"a@b.c"})");
  auto token = srv_.ultimo(TOKEN);
  EXPECT_EQ(token.alvo, TOKEN + chave);
  // The refresh goes out as a form, unlike the JSON calls above, and carries the r-1 of the latest
  // sign-in.
  EXPECT_EQ(token.corpo, "grant_type=refresh_token&refresh_token=r-1");
  EXPECT_EQ(token.cabecalho("Content-Type"), "application/x-www-form-urlencoded");
  for (const auto& pedido : srv_.pedidos()) {
    EXPECT_EQ(pedido.metodo, "POST");
    EXPECT_EQ(pedido.cabecalho("User-Agent"), "LumarisDesktop/1.0");
  }
}

// Refusals and bodies that are not JSON: status × body → message, for each kind of call.
TEST_F(SessaoTeste, RespostasDeRecusaETextosQueNaoSaoJson) {
  struct Caso {
    const char* caminho;
    int status;
    std::string corpo;
    std::string mensagem;  // empty: the call succeeds
  };
  // The code counts without the explanation after the colon and without surrounding spaces:
  // "WEAK_PASSWORD : Password should..." is matched as WEAK_PASSWORD. An unlisted code, an empty
  // one or an error of another shape gets the generic text. A body that does not parse gives the
  // connection message even with status 200, except for an accepted password reset, whose body
  // does not matter.
  const std::vector<Caso> casos = {
      {LOGIN, 400, recusa("WEAK_PASSWORD : Password should be at least 6 characters"),
       "A senha precisa ter pelo menos 6 caracteres."},
      {LOGIN, 400, recusa("  EMAIL_EXISTS  "), "Já existe uma conta com esse email. Tente entrar."},
      {LOGIN, 400, recusa("INVALID_LOGIN_CREDENTIALS"), "Email ou senha incorretos."},
      {LOGIN, 400, recusa("INVALID_PASSWORD"), "Senha incorreta."},
      {LOGIN, 400, recusa("TOO_MANY_ATTEMPTS_TRY_LATER : Access disabled"),
       "Muitas tentativas. Aguarde um instante e tente de novo."},
      {LOGIN, 400, recusa("USER_DISABLED"), DESCONHECIDA},
      {LOGIN, 400, recusa(""), DESCONHECIDA},
      {LOGIN, 400, "{}", DESCONHECIDA},
      {LOGIN, 400, R"({"error": "INVALID_EMAIL"})", DESCONHECIDA},
      {LOGIN, 400, R"({"error": {"message": 7}})", DESCONHECIDA},
      {LOGIN, 400, "[]", DESCONHECIDA},
      {LOGIN, 500, "<html>Bad Gateway</html>", NAO_JSON},
      {LOGIN, 200, "<html>ok</html>", NAO_JSON},
      {CADASTRO, 400, recusa("INVALID_EMAIL"), "Email inválido."},
      {CADASTRO, 400, "", NAO_JSON},
      {CADASTRO, 200, "not json", NAO_JSON},
      {REDEFINIR, 400, recusa("EMAIL_NOT_FOUND"), "Não existe conta com esse email."},
      {REDEFINIR, 400, "<html>", NAO_JSON},
      {REDEFINIR, 200, "<html>enviado</html>", ""},
      {REDEFINIR, 200, "", ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.caminho) + " " + std::to_string(caso.status) + " " + caso.corpo);
    srv_.responder(caso.caminho, caso.status, caso.corpo);
    auto chamada = [&] {
      // These compare pointers, not text. That works because the rows use the same LOGIN, CADASTRO
      // and REDEFINIR constants; a path written as a literal in a row might match none of them,
      // and then no call would be made.
      if (caso.caminho == LOGIN) sessao_.entrar("a@b.c", "x");
      if (caso.caminho == CADASTRO) sessao_.criar_conta("Ana", "a@b.c", "x");
      if (caso.caminho == REDEFINIR) sessao_.recuperar_senha("a@b.c");
    };
    if (caso.mensagem.empty()) {
      EXPECT_NO_THROW(chamada());
    } else {
      EXPECT_EQ(falha(chamada), caso.mensagem);
    }
  }
  // Nothing of the refusals reached the state or the disk.
  EXPECT_EQ(srv_.contar(PERFIL), 0);
  EXPECT_EQ(falha([&] { sessao_.obter_token_valido(); }), "Você precisa entrar na sua conta.");
  EXPECT_FALSE(std::filesystem::exists(arquivo()));
}

TEST_F(SessaoTeste, RespostaDeSucessoIncompleta) {
  // Covers missing tokens, a missing user id, wrong types, and lifetimes that are not whole
  // non-negative numbers, whether sent as a string or as a number. A null lifetime is refused,
  // while an absent one is accepted, as ValidadeDoToken shows.
  const std::vector<std::string> corpos = {
      "{}",
      "[1]",
      R"({"idToken": "t", "refreshToken": "r", "email": "a@b.c"})",
      R"({"idToken": "t", "localId": "u"})",
      R"({"idToken": 5, "refreshToken": "r", "localId": "u"})",
      login(R"(, "expiresIn": "uma hora")"),
      login(R"(, "expiresIn": "3600.5")"),
      login(R"(, "expiresIn": "-60")"),
      login(R"(, "expiresIn": -60)"),
      login(R"(, "expiresIn": 3600.5)"),
      login(R"(, "expiresIn": null)"),
  };
  for (const auto& corpo : corpos) {
    SCOPED_TRACE(corpo);
    srv_.responder(LOGIN, 200, corpo);
    EXPECT_EQ(falha([&] { sessao_.entrar("a@b.c", "x"); }), INCOMPLETA);
  }
  EXPECT_FALSE(std::filesystem::exists(arquivo()));

  // The same for a refresh: the old tokens stay, the file is not rewritten.
  entrar_com(login(R"(, "expiresIn": "60")"));
  const std::string salvo = ler();
  // The token stays expired after each failure, so every pass really sends a refresh. The first
  // reply lacks the user id and the lifetime, the second has the lifetime "x", and the third is
  // not JSON.
  for (const auto& corpo : {std::string(R"({"id_token": "t", "refresh_token": "r"})"), renovacao("r-2", "x"),
                            std::string("<html>")}) {
    SCOPED_TRACE(corpo);
    srv_.responder(TOKEN, 200, corpo);
    EXPECT_EQ(falha([&] { sessao_.obter_token_valido(); }), corpo == "<html>" ? NAO_JSON : INCOMPLETA);
  }
  EXPECT_EQ(ler(), salvo);
  srv_.responder(TOKEN, 200, renovacao());
  EXPECT_EQ(sessao_.obter_token_valido(), "tok-2");
  // Still r-1: the "r" and "r-2" carried by the rejected replies never replaced the stored refresh
  // token.
  EXPECT_EQ(srv_.ultimo(TOKEN).corpo, "grant_type=refresh_token&refresh_token=r-1");
}

TEST_F(SessaoTeste, ValidadeDoToken) {
  // The renewed token lasts two hours, so the second request in a row of the table finds it valid
  // and adds no further refresh.
  srv_.responder(TOKEN, 200, renovacao("r-2", "7200"));
  struct Caso {
    std::string expira;
    int renovacoes;  // on the next request for a token
  };
  const std::vector<Caso> casos = {
      {R"(, "expiresIn": "3600")", 0}, {"", 0},                        // absent: an hour
      {R"(, "expiresIn": 3600)", 0},   {R"(, "expiresIn": "60")", 1},  // renewed once under a minute remains
      {R"(, "expiresIn": "0")", 1},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.expira);
    // The service counts over the whole test, so a row looks at the difference. For "60", both
    // calls return tok-2 and the count grows by one; for "3600", both return tok-1 and it does not
    // grow.
    const int antes = srv_.contar(TOKEN);
    entrar_com(login(caso.expira));
    EXPECT_EQ(sessao_.obter_token_valido(), caso.renovacoes ? "tok-2" : "tok-1");
    EXPECT_EQ(sessao_.obter_token_valido(), caso.renovacoes ? "tok-2" : "tok-1");
    EXPECT_EQ(srv_.contar(TOKEN) - antes, caso.renovacoes);
  }
}

TEST_F(SessaoTeste, RenovacaoRecusadaMantemOEstado) {
  entrar_com(login(R"(, "expiresIn": "60")"));
  const std::string salvo = ler();
  srv_.responder(TOKEN, 400, recusa("TOKEN_EXPIRED"));
  // A refused refresh raises an error instead of handing out the old token. The refusal is not
  // remembered either, so the second call reaches the service again.
  EXPECT_EQ(falha([&] { sessao_.obter_token_valido(); }), "Sessão expirada. Entre novamente.");
  EXPECT_EQ(falha([&] { sessao_.obter_token_valido(); }), "Sessão expirada. Entre novamente.");
  EXPECT_EQ(srv_.contar(TOKEN), 2);  // each request tries again
  EXPECT_EQ(ler(), salvo);
  EXPECT_EQ(sessao_.nome(), "Aluno");
}

// Which name the state and the file get, with a service that sends displayName.
TEST_F(SessaoTeste, RegrasDoNome) {
  srv_.responder(PERFIL, 200, "{}");
  entrar_com(login(R"(, "displayName": "Ana")"));
  EXPECT_EQ(sessao_.nome(), "Ana");
  entrar_com(login(R"(, "displayName": "")"));
  EXPECT_EQ(sessao_.nome(), "Ana");  // an empty displayName keeps the name already known
  entrar_com(login(R"(, "displayName": "Bia")"));
  EXPECT_EQ(sessao_.nome(), "Bia");
  // Signing out forgets the name as well. Otherwise the next sign-in, which brings no displayName,
  // would keep "Bia" instead of falling back to "Aluno".
  sessao_.sair();
  EXPECT_EQ(sessao_.nome(), "");
  entrar_com(login());
  EXPECT_EQ(sessao_.nome(), "Aluno");
  EXPECT_EQ(ler(), R"({"refresh_token": "r-1", "nome": "Aluno"})");

  // The name the file held survives a refused resume and serves a sign-in without displayName.
  gravar(R"({"refresh_token": "velho", "nome": "Caio"})");
  srv_.responder(TOKEN, 400, recusa("INVALID_REFRESH_TOKEN"));
  // A second manager on the same file starts with nothing in memory, so "Caio" can only have come
  // from the file.
  GerenciadorAutenticacao outra;
  outra.configurar(teste::configuracao_para(srv_.url()), arquivo());
  EXPECT_FALSE(outra.carregar_sessao_salva());
  EXPECT_EQ(outra.nome(), "Caio");
  srv_.responder(LOGIN, 200, login());
  outra.entrar("a@b.c", "x");
  EXPECT_EQ(outra.nome(), "Caio");
}

// The name the student typed is kept in the state and in the file even when the service refuses to
// store it, and criar_conta does not report that refusal.
TEST_F(SessaoTeste, CriarContaComAtualizacaoDePerfilQueFalha) {
  srv_.responder(CADASTRO, 200, login());
  srv_.responder(PERFIL, 400, recusa("INVALID_ID_TOKEN"));
  sessao_.criar_conta("Dani", "a@b.c", "segredo");
  EXPECT_EQ(sessao_.nome(), "Dani");
  EXPECT_EQ(ler(), R"({"refresh_token": "r-1", "nome": "Dani"})");

  // A profile update that never answers is given up; the account stays created.
  configurar({std::chrono::seconds(1), std::chrono::seconds(1)});
  // Only the profile path is held; the sign-up itself still answers. Nothing releases it
  // afterwards, so the one-second limit is what ends the call.
  srv_.segurar(PERFIL);
  sessao_.criar_conta("Edu", "a@b.c", "segredo");
  EXPECT_EQ(sessao_.nome(), "Edu");
  EXPECT_EQ(sessao_.obter_token_valido(), "tok-1");
  EXPECT_EQ(ler(), R"({"refresh_token": "r-1", "nome": "Edu"})");
}

TEST_F(SessaoTeste, ServicoQueNaoResponde) {
  configurar({std::chrono::seconds(1), std::chrono::seconds(1)});
  srv_.responder(LOGIN, 200, login());
  srv_.segurar(LOGIN);
  // Caught by hand because the test reads detalhe() as well as the message, and because the type
  // here is ErroTransporte, not the one falha expects.
  try {
    sessao_.entrar("a@b.c", "x");
    ADD_FAILURE() << "the sign-in did not fail";
  } catch (const ErroTransporte& e) {
    EXPECT_EQ(std::string(e.what()), "O servidor demorou demais pra responder. Tente de novo.");
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the detail free.
    EXPECT_EQ(e.detalhe().rfind("Timeout was reached", 0), 0u) << e.detalhe();
  }
  EXPECT_EQ(falha([&] { sessao_.obter_token_valido(); }), "Você precisa entrar na sua conta.");
}

TEST_F(SessaoTeste, ArquivoDaSessao) {
  srv_.responder(CADASTRO, 200, login());
  srv_.responder(PERFIL, 200, "{}");
  // An older file with mode 0644 is already in place, which shows that saving replaces both the
  // content and the permissions instead of inheriting them.
  gravar("antigo");
  chmod(arquivo().c_str(), 0644);
  const std::string nome = "Jo\xc3\xa3o \xf0\x9f\x98\x80 \"Z\\\xc3\xa9\"\t/\x7f";  // João 😀 "Z\é" TAB / DEL
  sessao_.criar_conta(nome, "a@b.c", "segredo");
  // The file is pure ASCII. The emoji U+1F600 lies above U+FFFF and becomes a surrogate pair:
  // 0x1F600 - 0x10000 = 0xF600, whose upper bits 0x3D give d83d and whose lower ten bits 0x200
  // give de00. DEL is escaped too, but the slash is not.
  EXPECT_EQ(ler(),
            "{\"refresh_token\": \"r-1\", \"nome\": \"Jo\\u00e3o \\ud83d\\ude00 "
            "\\\"Z\\\\\\u00e9\\\"\\t/\\u007f\"}");
  EXPECT_EQ(modo(), 0600u);
  // Only the session file is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta_.caminho()), {}), 1);

  // Read back unchanged by the next start.
  srv_.responder(TOKEN, 200, renovacao());
  GerenciadorAutenticacao proxima;
  proxima.configurar(teste::configuracao_para(srv_.url()), arquivo());
  EXPECT_TRUE(proxima.carregar_sessao_salva());
  EXPECT_EQ(proxima.nome(), nome);
  EXPECT_EQ(srv_.ultimo(TOKEN).corpo, "grant_type=refresh_token&refresh_token=r-1");
  EXPECT_EQ(proxima.obter_token_valido(), "tok-2");
  // Resuming stored the r-2 from the reply in place of r-1 and kept the name. If the old token
  // stayed on disk, the next start would send one the service had already replaced.
  EXPECT_EQ(ler(),
            "{\"refresh_token\": \"r-2\", \"nome\": \"Jo\\u00e3o \\ud83d\\ude00 "
            "\\\"Z\\\\\\u00e9\\\"\\t/\\u007f\"}");

  proxima.sair();
  EXPECT_FALSE(std::filesystem::exists(arquivo()));
  EXPECT_EQ(proxima.nome(), "");
  EXPECT_NO_THROW(proxima.sair());  // also without a file
}

TEST_F(SessaoTeste, NomeInvalidoEmUtf8EVazio) {
  srv_.responder(TOKEN, 200, renovacao());
  // A null name is valid and is written back as null. The unknown member "outro" is ignored on
  // reading and disappears when the file is rewritten.
  gravar(R"({"refresh_token": "r-1", "nome": null, "outro": 1})");
  EXPECT_TRUE(sessao_.carregar_sessao_salva());
  EXPECT_EQ(ler(), R"({"refresh_token": "r-2", "nome": null})");

  srv_.responder(CADASTRO, 200, login());
  srv_.responder(PERFIL, 200, "{}");
  // Neither byte is valid UTF-8 here: 0xff never occurs in it, and 0xc3 opens a two-byte sequence
  // that the string ends before completing. Each becomes one U+FFFD, so the name can still be
  // saved.
  sessao_.criar_conta("A\xff\xc3", "a@b.c", "segredo");
  EXPECT_EQ(ler(), R"({"refresh_token": "r-1", "nome": "A\ufffd\ufffd"})");
}

// What a crash between creating and renaming the temporary file leaves goes at the next start;
// other files beside it stay.
TEST_F(SessaoTeste, RestosDeGravacaoSaemNoInicio) {
  // With a null refresh token the load returns false without a network call, yet the leftover must
  // be removed all the same.
  gravar(R"({"refresh_token": null, "nome": null})");
  // The leftover has six letters and digits after the session file's name. The neighbour ending in
  // "bak" has only three, and the other has a different name, so both must survive.
  const auto resto = pasta_.caminho() / "sessao.json.aB3dE9";
  const auto outros = {pasta_.caminho() / "sessao.json.bak", pasta_.caminho() / "configuracao.json"};
  std::ofstream(resto) << R"({"refresh_token": "r-velho", "nome": null})";
  for (const auto& outro : outros) std::ofstream(outro) << "{}";
  EXPECT_FALSE(sessao_.carregar_sessao_salva());
  EXPECT_FALSE(std::filesystem::exists(resto));
  for (const auto& outro : outros) EXPECT_TRUE(std::filesystem::exists(outro)) << outro;
}

TEST_F(SessaoTeste, PastaSemPermissaoDeEscrita) {
  // The parent folder does not exist, so the session cannot be written. The sign-in must still
  // succeed, with the session held in memory, and signing out must tolerate the missing file.
  sessao_.configurar(teste::configuracao_para(srv_.url()), pasta_.caminho() / "nao-existe" / "sessao.json");
  EXPECT_NO_THROW(entrar_com(login()));
  EXPECT_EQ(sessao_.obter_token_valido(), "tok-1");
  EXPECT_NO_THROW(sessao_.sair());
}

// Resuming at start-up: the file's content → the answer, the name kept, and the network used.
TEST_F(SessaoTeste, RetomadaDaSessaoSalva) {
  struct Caso {
    const char* nome;
    const char* conteudo;  // nullptr: no file
    int status_token;
    bool retomada;
    int renovacoes;
    std::string nome_no_estado;
    std::string motivo;  // what the login screen tells the student, after the common opening
  };
  const std::string ilegivel = "O login salvo não pôde ser lido. Entre de novo.";
  // An unusable file or refresh token costs no network call, and a name that could be read is kept
  // even so. Having no file at all is not a failure, so that row expects no reason.
  const std::vector<Caso> casos = {
      {"sem arquivo", nullptr, 200, false, 0, "", ""},
      {"JSON invalido", R"({"refresh_token": "r-1")", 200, false, 0, "", ilegivel},
      {"nao e objeto", R"(["r-1"])", 200, false, 0, "", ilegivel},
      {"texto que nao e UTF-8", "{\"refresh_token\": \"r\xff\", \"nome\": \"x\"}", 200, false, 0, "",
       ilegivel},
      {"refresh nulo", R"({"refresh_token": null, "nome": "Gabi"})", 200, false, 0, "Gabi", ilegivel},
      {"refresh vazio", R"({"refresh_token": "", "nome": "Gabi"})", 200, false, 0, "Gabi", ilegivel},
      {"sem membros", R"({})", 200, false, 0, "", ilegivel},
      {"renovacao recusada", R"({"refresh_token": "r-1", "nome": "Hugo"})", 400, false, 1, "Hugo",
       "Sessão expirada. Entre novamente."},
      {"renovacao com HTML", R"({"refresh_token": "r-1", "nome": "Hugo"})", 502, false, 1, "Hugo",
       "Não foi possível conectar ao servidor de login. Verifique sua internet."},
      {"retomada", R"({"refresh_token": "r-1", "nome": "Iara"})", 200, true, 1, "Iara", ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // A successful row rewrites the file, so it is removed here to keep one row from feeding the
    // next, above all the row that needs no file.
    std::filesystem::remove(arquivo());
    if (caso.conteudo) gravar(caso.conteudo);
    // The status picks the body: HTML for 502, a valid renewal for 200, otherwise a refusal with
    // the unknown code "X". During a refresh even that code reads as an expired session, where a
    // sign-in would give the generic message.
    srv_.responder(TOKEN, caso.status_token,
                   caso.status_token == 502   ? "<html>"
                   : caso.status_token == 200 ? renovacao()
                                              : recusa("X"));
    // A new manager for each row, so that neither a name nor a pending reason carries over.
    GerenciadorAutenticacao sessao;
    sessao.configurar(teste::configuracao_para(srv_.url()), arquivo());
    const int antes = srv_.contar(TOKEN);
    EXPECT_EQ(sessao.carregar_sessao_salva(), caso.retomada);
    EXPECT_EQ(srv_.contar(TOKEN) - antes, caso.renovacoes);
    EXPECT_EQ(sessao.nome(), caso.nome_no_estado);
    EXPECT_EQ(sessao.tomar_motivo_retomada(),
              caso.motivo.empty() ? "" : "Não foi possível retomar seu último login. " + caso.motivo);
    EXPECT_EQ(sessao.tomar_motivo_retomada(), "");  // told once
    if (caso.retomada) {
      EXPECT_EQ(ler(), "{\"refresh_token\": \"r-2\", \"nome\": \"" + caso.nome_no_estado + "\"}");
    } else if (caso.conteudo) {
      EXPECT_EQ(ler(), caso.conteudo);  // a failed resume leaves the file alone
    }
  }

  // A folder where the file should be, and an unreachable service, are failures too.
  std::filesystem::remove(arquivo());
  // The path exists but cannot be read as a file. The reason this leaves is not taken, and the
  // later timeout must replace it.
  std::filesystem::create_directory(arquivo());
  EXPECT_FALSE(sessao_.carregar_sessao_salva());
  std::filesystem::remove(arquivo());
  gravar(R"({"refresh_token": "r-1", "nome": "Juca"})");
  srv_.segurar(TOKEN);
  configurar({std::chrono::seconds(1), std::chrono::seconds(1)});
  EXPECT_FALSE(sessao_.carregar_sessao_salva());
  EXPECT_EQ(
      sessao_.tomar_motivo_retomada(),
      "Não foi possível retomar seu último login. O servidor demorou demais pra responder. Tente de novo.");
  EXPECT_EQ(sessao_.nome(), "Juca");
}

// The resume in two steps, as start-up runs it: the file read on one thread with no call, the
// refresh on a worker while that thread keeps reading the state; a sign-out meanwhile wins.
TEST_F(SessaoTeste, RetomadaEmDuasEtapasComORefreshEmOutraThread) {
  srv_.responder(TOKEN, 200, renovacao());
  for (const bool sair_no_meio : {false, true}) {
    SCOPED_TRACE(sair_no_meio ? "sair durante a renovação" : "renovada");
    gravar(R"({"refresh_token": "r-1", "nome": "Bia"})");
    srv_.segurar(TOKEN);
    const int antes = srv_.contar(TOKEN);
    // Only reads the file: the name is available at once, while the token count must not move
    // until the second step runs.
    ASSERT_TRUE(sessao_.ler_sessao_salva());
    EXPECT_EQ(srv_.contar(TOKEN), antes);
    EXPECT_EQ(sessao_.nome(), "Bia");
    bool retomada = false;
    // The flag is a plain bool: the worker writes it and this thread reads it only after join(),
    // which orders the two accesses.
    std::thread fio([&] { retomada = sessao_.retomar_sessao_lida(); });
    // From here the refresh is in flight and its reply is held. Reading the name and signing out
    // must not wait for it, because the release comes only afterwards and a shared lock held
    // across the call would hang the test.
    srv_.esperar_chegada(TOKEN);
    EXPECT_EQ(sessao_.nome(), "Bia");
    if (sair_no_meio) sessao_.sair();
    srv_.liberar(TOKEN);
    fio.join();
    EXPECT_EQ(srv_.ultimo(TOKEN).corpo, "grant_type=refresh_token&refresh_token=r-1");
    if (sair_no_meio) {
      // The service accepted the refresh, yet the resume reports false: the sign-out came first,
      // so the reply must restore neither the state nor the file.
      EXPECT_FALSE(retomada);
      EXPECT_FALSE(std::filesystem::exists(arquivo()));
      EXPECT_EQ(falha([&] { sessao_.obter_token_valido(); }), "Você precisa entrar na sua conta.");
    } else {
      EXPECT_TRUE(retomada);
      EXPECT_EQ(sessao_.obter_token_valido(), "tok-2");
      EXPECT_EQ(ler(), R"({"refresh_token": "r-2", "nome": "Bia"})");
    }
  }
}

TEST_F(SessaoTeste, DuasThreadsComTokenVencidoFazemUmaSoRenovacao) {
  entrar_com(login(R"(, "expiresIn": "60")"));
  srv_.responder(TOKEN, 200, renovacao());
  srv_.segurar(TOKEN);
  constexpr int N = 4;
  // The latch lets the threads go together, once the last of them has arrived.
  std::latch largada(N);
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> tokens(N);
  std::vector<std::thread> fios;
  for (int i = 0; i < N; ++i) {
    fios.emplace_back([&, i] {
      largada.arrive_and_wait();
      tokens[i] = sessao_.obter_token_valido();
    });
  }
  // One arrival is enough. A thread that asks during the refresh must share its result, and one
  // that asks later finds tok-2 valid; either way the service sees a single request.
  srv_.esperar_chegada(TOKEN);
  srv_.liberar(TOKEN);
  for (auto& fio : fios) fio.join();
  for (const auto& token : tokens) EXPECT_EQ(token, "tok-2");
  EXPECT_EQ(srv_.contar(TOKEN), 1);
}

// The identity client serves many threads at once; each gets its own answer.
TEST_F(SessaoTeste, ChamadasSimultaneas) {
  srv_.responder(REDEFINIR, 200, "{}");
  srv_.responder(LOGIN, 400, recusa("INVALID_PASSWORD"));
  constexpr int N = 8;
  std::latch largada(N);
  std::vector<std::string> resultados(N);
  std::vector<std::thread> fios;
  for (int i = 0; i < N; ++i) {
    fios.emplace_back([&, i] {
      largada.arrive_and_wait();
      for (int vez = 0; vez < 5; ++vez) {
        // Odd threads ask for a password reset and even ones fail a sign-in, so two kinds of call
        // overlap on one manager. With 8 threads and 5 rounds, each path receives 8 / 2 * 5 = 20
        // requests.
        if (i % 2) {
          sessao_.recuperar_senha("a@b.c");
        } else {
          resultados[i] += falha([&] { sessao_.entrar("a@b.c", "x"); });
        }
      }
    });
  }
  for (auto& fio : fios) fio.join();
  // Only the even threads collected text. Five identical messages in a row show that no call was
  // lost or received an answer meant for a reset.
  for (int i = 0; i < N; i += 2) {
    std::string esperado;
    for (int vez = 0; vez < 5; ++vez) esperado += "Senha incorreta.";
    EXPECT_EQ(resultados[i], esperado);
  }
  EXPECT_EQ(srv_.contar(REDEFINIR), N / 2 * 5);
  EXPECT_EQ(srv_.contar(LOGIN), N / 2 * 5);
}

// A refresh whose reply arrives after the student left, or signed in again, is dropped.
TEST_F(SessaoTeste, RenovacaoQueChegaDepoisDeSairOuDeNovoLogin) {
  struct Caso {
    const char* nome;
    int status;
    bool novo_login;
    std::string resultado;  // the token, or the failure's message
  };
  // The outcome depends on what the student did meanwhile, not on whether the refresh was
  // accepted: after signing out the caller gets the signed-out error, and after a new sign-in it
  // gets the new token, even when the old refresh was refused.
  const std::vector<Caso> casos = {
      {"aceita depois de sair", 200, false, "Você precisa entrar na sua conta."},
      {"recusada depois de sair", 400, false, "Você precisa entrar na sua conta."},
      {"aceita depois de novo login", 200, true, "tok-novo"},
      {"recusada depois de novo login", 400, true, "tok-novo"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    entrar_com(login(R"(, "expiresIn": "60")"));
    srv_.responder(TOKEN, caso.status, caso.status == 200 ? renovacao() : recusa("TOKEN_EXPIRED"));
    srv_.segurar(TOKEN);
    std::string resultado;
    // The failure is caught inside the thread because an exception that escapes a std::thread ends
    // the whole process.
    std::thread fio([&] {
      try {
        resultado = sessao_.obter_token_valido();
      } catch (const ErroAutenticacao& e) {
        resultado = e.what();
      }
    });
    srv_.esperar_chegada(TOKEN);
    if (caso.novo_login) {
      srv_.responder(
          LOGIN, 200,
          R"({"idToken": "tok-novo", "refreshToken": "r-novo", "localId": "u1", "displayName": "N"})");
      // This sign-in completes while the refresh is still held. Its reply has no expiresIn, so
      // tok-novo lasts an hour and the check at the end of the row needs no refresh.
      sessao_.entrar("a@b.c", "x");
    } else {
      sessao_.sair();
    }
    srv_.liberar(TOKEN);
    fio.join();
    EXPECT_EQ(resultado, caso.resultado);
    if (caso.novo_login) {
      EXPECT_EQ(ler(), R"({"refresh_token": "r-novo", "nome": "N"})");
      EXPECT_EQ(sessao_.obter_token_valido(), "tok-novo");
    } else {
      EXPECT_FALSE(std::filesystem::exists(arquivo()));
    }
  }
}

}  // namespace
}  // namespace lumaris
