/*
 * Runs the backend client and the session manager against a scripted local HTTP server and checks
 * what calls return, what they throw and what their requests carry. A test first scripts the
 * replies by path, then signs in through the fixture, which leaves a token in the shared session.
 * Clients built afterwards draw their token from that session, which may have to renew it at the
 * identity path before the backend request goes out. The server records the requests, so tests can
 * look back at headers, bodies, counts and client ports. Failures come in two types:
 * ErroAutenticacao for the login and ErroApi for the backend or the connection.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/apoio_teste.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"

namespace lumaris {
namespace {

using teste::falha;
using teste::Roteiro;

// Scripted and looked up without the query; a recorded request keeps its full target in `alvo`.
const char* const LOGIN = "/v1/accounts:signInWithPassword";
const char* const TOKEN = "/v1/token";

// `expira` is the token's life in seconds, sent as a JSON string. With "3600" the token lasts
// through a test; with "60" it already counts as expired, so the next call that needs it must
// renew with r-1.
std::string resposta_login(const std::string& expira) {
  return R"({"idToken": "tok-1", "refreshToken": "r-1", "localId": "u1", "email": "a@b.c", "expiresIn": ")" +
         expira + "\"}";
}

// A port on which nothing listens: bound once by us and closed again.
int porta_fechada() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port stays 0 and bind lets the system choose a free one.
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
  socklen_t tamanho = sizeof endereco;
  // Reads back the port that bind chose. The socket never listens, so once it is closed a
  // connection to that port is refused at once instead of waiting for a time-out.
  getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
  close(s);
  return ntohs(endereco.sin_port);
}

// `cfg_` is built from the address of `srv_`, so `srv_` must stay declared before it. `sessao_` is
// not configured here: a test does it through entrar or by itself. It is mutable because the const
// api() hands it to the token source, and getting a token may change the session.
class ApiTeste : public ::testing::Test {
 protected:
  ApiTeste() : cfg_(teste::configuracao_para(srv_.url())) {}

  void entrar(const std::string& expira = "3600") {
    // The reply has to be in place before the sign-in below asks for it.
    srv_.responder(LOGIN, 200, resposta_login(expira));
    sessao_.configurar(cfg_, pasta_.caminho() / "sessao.json");
    sessao_.entrar("a@b.c", "segredo");
  }
  // Builds a new client at each call, while the session behind it stays the same: a token renewed
  // through one client serves the next.
  ClienteApi api(const PrazosApi& prazos = {}) const {
    return ClienteApi(cfg_, fonte_token(sessao_), prazos);
  }
  int pedidos_ao_backend() const {
    int n = 0;
    // rfind with position 0 tests for the prefix, and the result adds 0 or 1. Identity requests,
    // under /v1/, are left out.
    for (const auto& p : srv_.pedidos()) n += p.caminho.rfind("/orvane/api/", 0) == 0;
    return n;
  }

  teste::PastaTemporaria pasta_;
  teste::ServidorRoteiro srv_;
  Configuracao cfg_;
  mutable GerenciadorAutenticacao sessao_;
};

// What get and post make of an answer: status × body → the object, or the failure's message.
TEST_F(ApiTeste, EnvelopeDaResposta) {
  struct Caso {
    int status;
    std::string corpo;
    std::string mensagem;  // empty: success
    // What dump() gives for the returned object: compact, with the keys in the order they were
    // sent.
    std::string devolvido = "{}";
  };
  const std::string inesperado = "O servidor respondeu algo inesperado.";
  // The rules behind the table: an empty body with 200 counts as {}, but blanks do not. Only a
  // literal false in `sucesso` refuses a 200; 0, null and "false" pass. A status of 400 or more
  // fails even with `sucesso` true. `erro` is used only when it is a string, otherwise the message
  // gives the code. Text that is not JSON is unexpected at 200 and at 500 alike, while the JSON
  // array at 404 gives the code.
  const std::vector<Caso> casos = {
      {200, "", "", "{}"},
      {404, "", "Erro inesperado (código 404)."},
      {500, "<html><body>Internal Server Error</body></html>", inesperado},
      {200, "<html>ok</html>", inesperado},
      {200, R"({"sucesso": false, "erro": "Caderno não encontrado."})", "Caderno não encontrado."},
      {200, R"({"sucesso": false})", "Erro inesperado (código 200)."},
      {200, R"({"sucesso": 0, "x": 1})", "", R"({"sucesso":0,"x":1})"},
      {200, R"({"sucesso": null})", "", R"({"sucesso":null})"},
      {200, R"({"sucesso": "false"})", "", R"({"sucesso":"false"})"},
      {200, R"({"erro": "ignorado", "cadernos": []})", "", R"({"erro":"ignorado","cadernos":[]})"},
      {201, R"({"z": 1, "a": 2})", "", R"({"z":1,"a":2})"},
      {400, R"({"sucesso": true, "erro": "Faltou o nome."})", "Faltou o nome."},
      {400, R"({"sucesso": true})", "Erro inesperado (código 400)."},
      {500, R"({"erro": ""})", "\x01"},  // an empty `erro` is still the message
      {403, R"({"erro": null})", "Erro inesperado (código 403)."},
      {403, R"({"sucesso": false, "erro": 42})", "Erro inesperado (código 403)."},
      {200, R"({"sucesso": false, "erro": {"texto": "x"}})", "Erro inesperado (código 200)."},
      {200, "[1, 2]", inesperado},
      {200, R"("texto")", inesperado},
      {200, "null", inesperado},
      {404, "[1]", "Erro inesperado (código 404)."},
      {200, "   ", inesperado},
  };
  entrar();
  for (size_t i = 0; i < casos.size(); ++i) {
    const auto& caso = casos[i];
    // A path of its own for each case; get and post then meet the same scripted answer.
    const std::string caminho = "caso/" + std::to_string(i);
    srv_.responder("/orvane/api/" + caminho, caso.status, caso.corpo);
    for (const bool via_post : {false, true}) {
      SCOPED_TRACE(std::to_string(caso.status) + " " + caso.corpo + (via_post ? " (post)" : " (get)"));
      auto chamada = [&] { return via_post ? api().post(caminho) : api().get(caminho); };
      if (caso.mensagem.empty()) {
        EXPECT_EQ(chamada().dump(), caso.devolvido);
      } else {
        // An empty `mensagem` already marks success, so "\x01" stands for a failure whose message
        // is empty, as with {"erro": ""}.
        EXPECT_EQ(falha<ErroApi>(chamada), caso.mensagem == "\x01" ? "" : caso.mensagem);
      }
    }
  }
}

TEST_F(ApiTeste, GetBinario) {
  struct Caso {
    Roteiro roteiro;
    std::string mensagem;  // empty: the body is returned
  };
  // The explicit length carries the zero byte into the string; from the literal alone it would end
  // after the 8 bytes of %PDF-1.4.
  const std::string pdf("%PDF-1.4\0\xff\xfe binario\n", 19);
  // Here the status alone decides and the body is not read as an envelope: a 200 with `sucesso`
  // false comes back as it is, and a 404 with an `erro` still gives only its code. 204 is refused
  // although it is a success code. Redirects are followed, and the last answer counts: a 302
  // leading to a missing file reports 404.
  const std::vector<Caso> casos = {
      {{200, pdf, "application/pdf"}, ""},
      {{200, "", "application/pdf"}, ""},
      {{200, R"({"sucesso": false, "erro": "x"})"}, ""},
      {{204, ""}, "Não foi possível baixar o arquivo (código 204)."},
      {{404, R"({"erro": "Caderno não encontrado."})"}, "Não foi possível baixar o arquivo (código 404)."},
      {{302, "", "text/plain", "/orvane/api/final-ok"}, ""},
      {{302, "", "text/plain", "/orvane/api/final-ausente"},
       "Não foi possível baixar o arquivo (código 404)."},
  };
  // Only this redirect target is scripted; final-ausente is left without a reply, which gives the
  // 404 its case expects.
  srv_.responder("/orvane/api/final-ok", Roteiro{200, pdf, "application/pdf"});
  entrar();
  for (size_t i = 0; i < casos.size(); ++i) {
    const auto& caso = casos[i];
    SCOPED_TRACE(std::to_string(caso.roteiro.status) + " " + caso.roteiro.local);
    const std::string caminho = "exportar/" + std::to_string(i);
    srv_.responder("/orvane/api/" + caminho, caso.roteiro);
    if (caso.mensagem.empty()) {
      // After a redirect the bytes expected are those of the target, not the empty body of the
      // 302.
      const std::string esperado = caso.roteiro.local.empty() ? caso.roteiro.corpo : pdf;
      EXPECT_EQ(api().get_binario(caminho, {{"cadernoId", "c1"}}), esperado);
    } else {
      EXPECT_EQ(falha<ErroApi>([&] { api().get_binario(caminho); }), caso.mensagem);
    }
  }
  const auto pedido = srv_.ultimo("/orvane/api/exportar/0");
  EXPECT_EQ(pedido.alvo, "/orvane/api/exportar/0?cadernoId=c1");
  EXPECT_EQ(pedido.cabecalho("Authorization"), "Bearer tok-1");
}

// A reverse proxy's own failures: the HTML page nginx sends by default, the JSON answers that
// server/implantacao/nginx-distrito.conf gives instead, and an instance's own 503 when busy.
TEST_F(ApiTeste, FalhasDeUmProxyNaFrente) {
  const auto pagina_nginx = [](const std::string& status) {
    return "<html>\r\n<head><title>" + status + "</title></head>\r\n<body>\r\n<center><h1>" + status +
           "</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n";
  };
  const auto json_nginx = [](const std::string& erro) {
    return R"({"sucesso": false, "erro": ")" + erro + "\"}";
  };
  const std::string inesperado = "O servidor respondeu algo inesperado.";
  const std::string ocupado = "O servidor está ocupado. Tente de novo em instantes.";
  struct Caso {
    Roteiro roteiro;
    std::string mensagem;
  };
  // The extra headers go along with the answer, yet the student still gets the text from the body.
  Roteiro ocupado_servidor{503, json_nginx(ocupado), "application/json; charset=utf-8"};
  ocupado_servidor.cabecalhos = {{"Retry-After", "5"}, {"Connection", "close"}};
  // HTML cannot be read as an envelope and gives the general message; the JSON answers carry their
  // own `erro` through to the student.
  const std::vector<Caso> casos = {
      {{502, pagina_nginx("502 Bad Gateway"), "text/html"}, inesperado},
      {{503, pagina_nginx("503 Service Temporarily Unavailable"), "text/html"}, inesperado},
      {{504, pagina_nginx("504 Gateway Time-out"), "text/html"}, inesperado},
      {{502, json_nginx("O servidor não está respondendo agora. Tente de novo em instantes."),
        "application/json; charset=utf-8"},
       "O servidor não está respondendo agora. Tente de novo em instantes."},
      {{504, json_nginx("O servidor demorou demais pra responder. Tente de novo."),
        "application/json; charset=utf-8"},
       "O servidor demorou demais pra responder. Tente de novo."},
      {ocupado_servidor, ocupado},
  };
  entrar();
  for (size_t i = 0; i < casos.size(); ++i) {
    const auto& caso = casos[i];
    SCOPED_TRACE(std::to_string(caso.roteiro.status) + " " + caso.roteiro.tipo);
    const std::string caminho = "proxy/" + std::to_string(i);
    srv_.responder("/orvane/api/" + caminho, caso.roteiro);
    EXPECT_EQ(falha<ErroApi>([&] { api().get(caminho); }), caso.mensagem);
    EXPECT_EQ(falha<ErroApi>([&] { api().post(caminho, {{"nome", "Caderno"}}); }), caso.mensagem);
    // The download ignores the body, so the HTML and the JSON answers both end as the bare code.
    EXPECT_EQ(falha<ErroApi>([&] { api().get_binario(caminho); }),
              "Não foi possível baixar o arquivo (código " + std::to_string(caso.roteiro.status) + ").");
  }

  // The same page on the identity paths, while renewing the token inside a backend call and
  // while signing in: the login message, and the session is kept.
  srv_.responder(TOKEN, Roteiro{502, pagina_nginx("502 Bad Gateway"), "text/html"});
  srv_.responder(LOGIN, Roteiro{502, pagina_nginx("502 Bad Gateway"), "text/html"});
  const std::string login = "Não foi possível conectar ao servidor de login. Verifique sua internet.";
  // A second session with its own file, so that its expired token does not disturb the good one in
  // `sessao_`.
  GerenciadorAutenticacao vencida;
  vencida.configurar(cfg_, pasta_.caminho() / "vencida.json");
  // The sign-in has to succeed once, with a token that is expired from the start; then the login
  // path goes back to 502 for the last sign-in of this test.
  srv_.responder(LOGIN, 200, resposta_login("60"));
  vencida.entrar("a@b.c", "segredo");
  srv_.responder(LOGIN, Roteiro{502, pagina_nginx("502 Bad Gateway"), "text/html"});
  const ClienteApi com_vencida(cfg_, fonte_token(vencida));
  // The call needs a new token first, and the 502 comes from the token path. An answer from the
  // identity side, even a bad one, is an ErroAutenticacao.
  EXPECT_EQ(falha<ErroAutenticacao>([&] { com_vencida.get("cadernos/listar.php"); }), login);
  // Once the proxy answers again, the same session renews and the call goes through.
  srv_.responder(TOKEN, 200,
                 R"({"id_token": "tok-2", "refresh_token": "r-2", "user_id": "u1", "expires_in": "3600"})");
  srv_.responder("/orvane/api/cadernos/listar.php", 200, R"({"cadernos": []})");
  EXPECT_EQ(com_vencida.get("cadernos/listar.php").dump(), R"({"cadernos":[]})");
  EXPECT_EQ(falha<ErroAutenticacao>([&] { sessao_.entrar("a@b.c", "segredo"); }), login);
  // The failed sign-in did not replace the earlier login: its token is still handed out.
  EXPECT_EQ(sessao_.obter_token_valido(), "tok-1");
}

TEST_F(ApiTeste, OQueCadaPedidoLeva) {
  srv_.responder("/orvane/api/busca/tudo.php", 200, "{}");
  srv_.responder("/orvane/api/cadernos/criar.php", 200, "{}");
  entrar();

  // Chosen for the encoding: the space becomes +, ç becomes its UTF-8 bytes %C3%A7, and %, /, &, =
  // and + are escaped in names as well as values. An empty value keeps its name and equals sign,
  // and the order of the pairs is kept.
  api().get("busca/tudo.php", {{"termo", "maçã e pêra/100%"}, {"a&b", "1=2+3"}, {"vazio", ""}});
  auto busca = srv_.ultimo("/orvane/api/busca/tudo.php");
  EXPECT_EQ(busca.metodo, "GET");
  EXPECT_EQ(busca.alvo,
            "/orvane/api/busca/tudo.php?termo=ma%C3%A7%C3%A3+e+p%C3%AAra%2F100%25&a%26b=1%3D2%2B3&vazio=");
  EXPECT_EQ(busca.cabecalho("Authorization"), "Bearer tok-1");
  EXPECT_EQ(busca.cabecalho("User-Agent"), "LumarisDesktop/1.0");
  EXPECT_NE(busca.cabecalho("Accept-Encoding").find("gzip"), std::string::npos);

  // Without parameters the target has no trailing question mark.
  api().get("busca/tudo.php");
  EXPECT_EQ(srv_.ultimo("/orvane/api/busca/tudo.php").alvo, "/orvane/api/busca/tudo.php");

  api().post("cadernos/criar.php", Json{{"nome", "Ciências"}, {"materia", "Bio"}, {"professor", "Ana"}});
  auto criar = srv_.ultimo("/orvane/api/cadernos/criar.php");
  EXPECT_EQ(criar.metodo, "POST");
  // Keys stay in the order given, and ê goes out as plain UTF-8, unlike the escapes in the session
  // file.
  EXPECT_EQ(criar.corpo, R"({"nome":"Ciências","materia":"Bio","professor":"Ana"})");
  EXPECT_EQ(criar.cabecalho("Content-Type"), "application/json");
  EXPECT_EQ(criar.cabecalho("User-Agent"), "LumarisDesktop/1.0");
  EXPECT_EQ(criar.cabecalho("Authorization"), "Bearer tok-1");

  // A post without data still sends an empty JSON object, not an empty body.
  api().post("cadernos/criar.php");
  EXPECT_EQ(srv_.ultimo("/orvane/api/cadernos/criar.php").corpo, "{}");

  // The identity calls announce themselves the same way.
  EXPECT_EQ(srv_.ultimo(LOGIN).cabecalho("User-Agent"), "LumarisDesktop/1.0");
}

TEST_F(ApiTeste, SemLoginExigido) {
  srv_.responder("/orvane/api/publico", 200, R"({"ok": true})");
  // Configured but not signed in: with the last argument false, no token is asked for, where the
  // default would throw.
  sessao_.configurar(cfg_, pasta_.caminho() / "sessao.json");
  EXPECT_EQ(api().get("publico", {}, false).dump(), R"({"ok":true})");
  EXPECT_EQ(api().post("publico", {}, false).dump(), R"({"ok":true})");
  for (const auto& pedido : srv_.pedidos()) EXPECT_FALSE(pedido.tem("Authorization"));
  // Exactly the two backend calls, so nothing went to the identity service either.
  EXPECT_EQ(srv_.pedidos().size(), 2u);
}

// The token is obtained before the request is sent. With nobody signed in that step throws, and no
// request leaves at all, neither to the backend nor to the identity service.
TEST_F(ApiTeste, NinguemConectadoNaoChegaAoBackend) {
  sessao_.configurar(cfg_, pasta_.caminho() / "sessao.json");
  const std::string mensagem = "Você precisa entrar na sua conta.";
  EXPECT_EQ(falha<ErroAutenticacao>([&] { api().get("cadernos/listar.php"); }), mensagem);
  EXPECT_EQ(falha<ErroAutenticacao>([&] { api().post("cadernos/criar.php"); }), mensagem);
  EXPECT_EQ(falha<ErroAutenticacao>([&] { api().get_binario("exportar/pdf.php"); }), mensagem);
  EXPECT_TRUE(srv_.pedidos().empty());
}

TEST_F(ApiTeste, TokenVencidoRenovadoAntesDoPedido) {
  srv_.responder(TOKEN, 200,
                 R"({"id_token": "tok-2", "refresh_token": "r-2", "user_id": "u1", "expires_in": "3600"})");
  srv_.responder("/orvane/api/cadernos/listar.php", 200, R"({"cadernos": []})");
  entrar("60");  // counts as expired at once
  api().get("cadernos/listar.php");
  EXPECT_EQ(srv_.ultimo("/orvane/api/cadernos/listar.php").cabecalho("Authorization"), "Bearer tok-2");
  // The renewal is a form that sends the refresh token from the sign-in.
  EXPECT_EQ(srv_.ultimo(TOKEN).corpo, "grant_type=refresh_token&refresh_token=r-1");
  // The renewed token lasts 3600 s, so this second call reuses tok-2 and the count of renewals
  // stays at 1.
  api().get("cadernos/listar.php");
  EXPECT_EQ(srv_.contar(TOKEN), 1);
}

// Two ways for a renewal to fail inside a backend call, told apart by type: a refusal by the
// service means signing in again, while an unreachable service is a connection problem.
TEST_F(ApiTeste, FalhasDaRenovacaoDentroDoPedido) {
  srv_.responder(TOKEN, 400, R"({"error": {"message": "INVALID_REFRESH_TOKEN"}})");
  entrar("60");
  EXPECT_EQ(falha<ErroAutenticacao>([&] { api().get("cadernos/listar.php"); }),
            "Sessão expirada. Entre novamente.");
  EXPECT_EQ(falha<ErroAutenticacao>([&] { api().get_binario("exportar/pdf.php"); }),
            "Sessão expirada. Entre novamente.");

  // The identity service out of reach while renewing: a connection failure, not an identity one.
  Configuracao sem_token = cfg_;
  sem_token.TOKEN_URL = "http://127.0.0.1:" + std::to_string(porta_fechada()) + "/v1/token";
  // Configuring again keeps the signed-in state: the post still has a refresh token to send and so
  // reaches the closed port. Without one it would fail earlier, asking the student to sign in.
  sessao_.configurar(sem_token, pasta_.caminho() / "sessao.json");
  const std::string mensagem = falha<ErroApi>([&] { api().post("cadernos/criar.php"); });
  EXPECT_EQ(mensagem, "Falha de conexão: Não foi possível conectar ao servidor. Verifique sua internet.");
  // No backend request goes out without its token, in either kind of failure.
  EXPECT_EQ(pedidos_ao_backend(), 0);
}

TEST_F(ApiTeste, BackendForDoAlcance) {
  entrar();
  // Only the backend address changes. The session still holds a good token, so the failure can
  // come only from the backend call.
  Configuracao fora = cfg_;
  fora.BASE_URL = "http://127.0.0.1:" + std::to_string(porta_fechada()) + "/orvane/api";
  const ClienteApi cliente(fora, fonte_token(sessao_));
  for (const auto& mensagem : {falha<ErroApi>([&] { cliente.get("cadernos/listar.php"); }),
                               falha<ErroApi>([&] { cliente.post("cadernos/criar.php"); }),
                               falha<ErroApi>([&] { cliente.get_binario("exportar/pdf.php"); })}) {
    // In the student's words; curl's own text stays on standard error.
    EXPECT_EQ(mensagem, "Falha de conexão: Não foi possível conectar ao servidor. Verifique sua internet.");
  }
}

// A server that stops answering is given up after the wait for data, here shortened to 1 s.
TEST_F(ApiTeste, RespostaQueNaoChega) {
  srv_.responder("/orvane/api/lento", 200, "{}");
  // Holds back the scripted reply: the connection opens, but the answer does not come.
  srv_.segurar("/orvane/api/lento");
  entrar();
  const Prazos curto{std::chrono::seconds(1), std::chrono::seconds(1)};
  // All three entries get the short pair, so none of the calls below falls back to a longer
  // default.
  const auto cliente = api(PrazosApi{curto, curto, curto});
  for (const auto& mensagem :
       {falha<ErroApi>([&] { cliente.get("lento"); }), falha<ErroApi>([&] { cliente.post("lento"); }),
        falha<ErroApi>([&] { cliente.get_binario("lento"); })}) {
    EXPECT_EQ(mensagem, "Falha de conexão: O servidor demorou demais pra responder. Tente de novo.");
  }
}

// Identity calls share a kept-alive connection; every backend call opens its own.
TEST_F(ApiTeste, ConexoesDoBackendEDaIdentidade) {
  srv_.responder("/v1/accounts:sendOobCode", 200, "{}");
  srv_.responder("/orvane/api/publico", 200, "{}");
  entrar();
  sessao_.recuperar_senha("a@b.c");
  sessao_.entrar("a@b.c", "segredo");
  api().get("publico", {}, false);
  api().post("publico", {}, false);
  api().get("publico", {}, false);
  const auto pedidos = srv_.pedidos();
  // Six requests in order: sign-in, password reset and sign-in again at 0 to 2, then the three
  // backend calls at 3 to 5.
  ASSERT_EQ(pedidos.size(), 6u);
  // The same client port means the same connection.
  EXPECT_EQ(pedidos[0].porta_cliente, pedidos[1].porta_cliente);
  EXPECT_EQ(pedidos[1].porta_cliente, pedidos[2].porta_cliente);
  // Starts with the one identity port. Three backend calls on connections of their own add three
  // more, making 4; a reused connection would leave the set smaller.
  std::set<int> portas = {pedidos[2].porta_cliente};
  for (size_t i = 3; i < pedidos.size(); ++i) portas.insert(pedidos[i].porta_cliente);
  EXPECT_EQ(portas.size(), 4u);
}

// api::get and api::post take no client or session: they work through the process-wide `auth` and
// the settings it was given. That object outlives this test's server and folder, so another test
// that uses it must configure it first.
TEST(ApiGlobal, UsaAuthESuasConfiguracoes) {
  teste::ServidorRoteiro srv;
  teste::PastaTemporaria pasta;
  srv.responder(LOGIN, 200, resposta_login("3600"));
  srv.responder("/orvane/api/cadernos/listar.php", 200, R"({"cadernos": [{"id": "c1"}]})");
  auth.configurar(teste::configuracao_para(srv.url()), pasta.caminho() / "sessao.json");
  auth.entrar("a@b.c", "segredo");
  EXPECT_EQ(api::get("cadernos/listar.php")["cadernos"][0]["id"], "c1");
  EXPECT_EQ(srv.ultimo("/orvane/api/cadernos/listar.php").cabecalho("Authorization"), "Bearer tok-1");
  // Takes the login out of the shared object, which both sets up the refusal checked next and
  // leaves nobody signed in afterwards.
  auth.sair();
  EXPECT_THROW(api::post("cadernos/criar.php"), ErroAutenticacao);
}

}  // namespace
}  // namespace lumaris
