// Attacks an outsider can make over the network, each shown refused or harmless: hostile
// request framing, slow clients, and a stop while they hang on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

// A raw TCP connection to the server from a chosen loopback address, so that tests can send
// what no HTTP client library would.
class Soquete {
 public:
  Soquete(int porta, const char* origem = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, origem, &local.sin_addr);
    sockaddr_in destino{};
    destino.sin_family = AF_INET;
    destino.sin_port = htons(static_cast<uint16_t>(porta));
    inet_pton(AF_INET, "127.0.0.1", &destino.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&destino), sizeof destino) != 0)
      throw std::runtime_error("cannot connect from " + std::string(origem));
  }
  ~Soquete() { ::close(fd_); }
  Soquete(const Soquete&) = delete;
  Soquete& operator=(const Soquete&) = delete;

  // False once the server has closed or reset the connection.
  bool enviar(std::string_view dados) {
    while (!dados.empty()) {
      auto n = ::send(fd_, dados.data(), dados.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The status of the answer, 0 when none came within `espera`.
  int status(std::chrono::milliseconds espera = std::chrono::seconds(10)) {
    std::string lido;
    auto prazo = std::chrono::steady_clock::now() + espera;
    while (lido.find("\r\n") == std::string::npos) {
      auto resta =
          std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (resta.count() <= 0 || ::poll(&p, 1, static_cast<int>(resta.count())) <= 0) return 0;
      char bloco[4096];
      auto n = ::recv(fd_, bloco, sizeof bloco, 0);
      if (n <= 0) return 0;
      lido.append(bloco, static_cast<std::size_t>(n));
    }
    return lido.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(lido.c_str() + 9) : 0;
  }

 private:
  int fd_ = -1;
};

int porta_de(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

std::string pedido(const std::string& metodo, const std::string& caminho, const std::string& cabecalhos,
                   const std::string& corpo = "") {
  return metodo + " " + caminho + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cabecalhos + "\r\n" + corpo;
}

std::string em_pedacos(std::size_t total, char c = 'a') {
  std::string saida;
  const std::string bloco(64 * 1024, c);
  for (std::size_t enviado = 0; enviado < total; enviado += bloco.size())
    saida += "10000\r\n" + bloco + "\r\n";
  return saida + "0\r\n\r\n";
}

class Ataques : public TesteComServidor {};

TEST_F(Ataques, PedidosHostisSaoRecusadosAntesDeCustarMemoria) {
  auto aluno = novo_aluno();
  const std::string auth = "Authorization: Bearer " + aluno.token() + "\r\n";
  const std::string chave = "/v1/accounts:signUp?key=lumaris-local";
  std::string muitas_linhas;
  for (int i = 0; i < 200; ++i) muitas_linhas += "X-Linha-" + std::to_string(i) + ": a\r\n";
  struct Caso {
    const char* nome;
    std::string bytes;
    int status;
  };
  const Caso casos[] = {
      {"200 header lines", pedido("GET", "/orvane/api/cadernos/listar.php", auth + muitas_linhas), 431},
      {"one 100 KB header",
       pedido("GET", "/orvane/api/cadernos/listar.php", "X-A: " + std::string(100000, 'a') + "\r\n"), 431},
      {"chunked name past the limit, signed in",
       pedido("POST", "/orvane/api/cadernos/criar.php",
              auth + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
              em_pedacos(21 << 20)),
       413},
      {"chunked identity body past its limit",
       pedido("POST", chave, "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
              em_pedacos(256 << 10, '[')),
       413},
      // Only the first chunk goes out: the refusal must come without the rest.
      {"chunked 200 MB without a token",
       pedido("POST", "/orvane/api/cadernos/criar.php",
              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
              "10000\r\n" + std::string(64 * 1024, 'a') + "\r\n"),
       401},
      {"declared 1 MB identity body",
       pedido("POST", chave, "Content-Type: application/json\r\nContent-Length: 1048576\r\n"), 413},
      {"declared 100 MB body without a token",
       pedido("POST", "/orvane/api/cadernos/criar.php", "Content-Length: 104857600\r\n"), 413},
      {"declared 1 MB body without a token",
       pedido("POST", "/orvane/api/cadernos/criar.php", "Content-Length: 1048576\r\n"), 401},
      {"10 KB of [ to sign-up",
       pedido("POST", chave, "Content-Type: application/json\r\nContent-Length: 10240\r\n",
              std::string(10240, '[')),
       400},
      {"1 MB of [ to the API",
       pedido("POST", "/orvane/api/cadernos/criar.php",
              auth + "Content-Type: application/json\r\nContent-Length: 1048576\r\n",
              std::string(1 << 20, '[')),
       400},
      {"sign-up as text/plain (a cross-site form)",
       pedido("POST", chave, "Content-Type: text/plain\r\nContent-Length: 48\r\n",
              R"({"email":"x@escola.test","password":"123456789"})"),
       415},
      {"12 KB e-mail address",
       pedido("POST", chave, "Content-Type: application/json\r\nContent-Length: 12000\r\n",
              R"({"email":")" + std::string(11958, 'a') + R"(@x.test","password":"123456789"})"),
       400},
      {"sign-in as a form",
       pedido("POST", "/v1/accounts:signInWithPassword?key=lumaris-local",
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 13\r\n", "email=a&pw=bb"),
       415},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Soquete soquete(porta_de(url()));
    soquete.enviar(caso.bytes);
    EXPECT_EQ(soquete.status(), caso.status);
  }
  // None of it was stored, and the server still answers.
  espera_sucesso(aluno.get("cadernos/listar.php"));
  EXPECT_EQ(aluno.get("cadernos/listar.php").corpo["cadernos"].size(), 0u);
}

TEST_F(Ataques, HostDeOutroSiteERecusado) {
  struct Caso {
    const char* host;
    int status;
  };
  const Caso casos[] = {
      {"evil.example", 421}, {"evil.example:8787", 421}, {"127.0.0.1.evil.example", 421}, {"localhost", 401},
      {"127.0.0.1:1", 401},  {"[::1]:8787", 401},        {"LOCALHOST:8787", 401},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.host);
    Soquete soquete(porta_de(url()));
    soquete.enviar("GET /orvane/api/cadernos/listar.php HTTP/1.1\r\nHost: " + std::string(caso.host) +
                   "\r\n\r\n");
    EXPECT_EQ(soquete.status(), caso.status);
  }
}

TEST_F(Ataques, PaginaCompartilhadaERespostasDaApiTrazemOsCabecalhosDeProtecao) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Compartilhado");
  const std::string token = aluno.post("compartilhar/gerar.php", {{"cadernoId", caderno}}).corpo["token"];
  struct Caso {
    std::string caminho;
    const char* cabecalho;
    const char* valor;
  };
  const Caso casos[] = {
      {"/c/" + token, "Content-Security-Policy", "frame-ancestors 'none'"},
      {"/c/" + token, "Referrer-Policy", "no-referrer"},
      {"/c/" + token, "X-Content-Type-Options", "nosniff"},
      {"/c/" + token, "Cache-Control", "no-store"},
      {"/c/nao-existe", "Content-Security-Policy", "default-src 'none'"},
      {"/orvane/api/cadernos/listar.php", "Cache-Control", "no-store"},
      {"/orvane/api/cadernos/listar.php", "X-Content-Type-Options", "nosniff"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caminho + " " + caso.cabecalho);
    auto r = aluno.cliente().Get(caso.caminho.c_str(), {{"Authorization", "Bearer " + aluno.token()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value_count(caso.cabecalho), 1u);
    EXPECT_NE(r->get_header_value(caso.cabecalho).find(caso.valor), std::string::npos);
  }
}

// Slow clients hold their sockets open by sending a header line now and then. They neither
// starve the others nor take more than their share of connections from one address.
TEST_F(Ataques, ClientesLentosNaoPrendemOsOutros) {
  auto aluno = novo_aluno();
  // The fault made every other request wait ~60 s; a loaded machine still answers well within this.
  aluno.cliente().set_read_timeout(15);
  std::vector<std::unique_ptr<Soquete>> lentos;
  for (int i = 0; i < 40; ++i) {
    lentos.push_back(std::make_unique<Soquete>(porta_de(url()), "127.0.0.2"));
    lentos.back()->enviar("GET /orvane/api/cadernos/listar.php HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  for (int rodada = 0; rodada < 3; ++rodada) {
    for (auto& lento : lentos) lento->enviar("X-Lento: a\r\n");
    for (int i = 0; i < 5; ++i) espera_sucesso(aluno.get("cadernos/listar.php"));
  }
  // Beyond its share, an address is answered at once that the server is busy.
  Soquete mais_um(porta_de(url()), "127.0.0.2");
  EXPECT_EQ(mais_um.status(), 503);
}

// Large bodies of all connections share one memory budget: while two 20 MiB photos are on
// their way, a third large body is answered at once that the server is busy, and once the two
// are gone it fits again.
TEST_F(Ataques, CorposGrandesAoMesmoTempoCabemNumOrcamento) {
  auto aluno = novo_aluno();
  const std::string auth =
      "Authorization: Bearer " + aluno.token() + "\r\nContent-Type: application/json\r\n";
  const std::string foto = "/orvane/api/ocr/extrair.php";
  const auto comecar_foto = [&] {
    auto soquete = std::make_unique<Soquete>(porta_de(url()));
    soquete->enviar(pedido("POST", foto, auth + "Content-Length: " + std::to_string(20 << 20) + "\r\n",
                           R"({"imagemBase64": ")"));
    return soquete;
  };
  std::vector<std::unique_ptr<Soquete>> grandes;
  for (int i = 0; i < 2; ++i) grandes.push_back(comecar_foto());
  // 12 MiB of Base64 that decode to 9 MiB of zeros: not a JPEG, as the photo reader says.
  const std::string corpo = R"({"imagemBase64": ")" + std::string(12 << 20, 'A') + R"("})";
  const std::string sonda =
      pedido("POST", foto, auth + "Content-Length: " + std::to_string(corpo.size()) + "\r\n", corpo);
  const auto enviar_sonda = [&] {
    Soquete soquete(porta_de(url()));
    soquete.enviar(sonda);
    return soquete.status(std::chrono::seconds(30));
  };
  // On a slow machine a probe may overtake a photo's headers and fit, and that photo is then
  // the one refused: it is sent again, until both photos hold their share.
  int status = 0;
  for (int vez = 0; vez < 5 && status != 503; ++vez) {
    status = enviar_sonda();
    for (auto& grande : grandes)
      if (status != 503 && grande->status(std::chrono::milliseconds(50)) == 503) grande = comecar_foto();
  }
  EXPECT_EQ(status, 503);
  grandes.clear();
  // The server returns their share as it notices the closed connections.
  for (int vez = 0; vez < 50 && status == 503; ++vez) status = enviar_sonda();
  EXPECT_EQ(status, 400);
}

TEST(AtaquesProcesso, SigtermNaoEsperaPorClientesLentos) {
  PastaTemporaria dados;
  FILE* saida = nullptr;
  pid_t pid = iniciar_servidor({"--listen", "127.0.0.1:0", "--data", dados.caminho().string()}, {}, &saida);
  char linha[256] = "";
  ASSERT_TRUE(std::fgets(linha, sizeof linha, saida));
  std::string url(linha + std::strlen("listening on "));
  url.pop_back();
  std::vector<std::unique_ptr<Soquete>> lentos;
  for (int i = 0; i < 8; ++i) {
    lentos.push_back(std::make_unique<Soquete>(porta_de(url)));
    lentos.back()->enviar("GET /orvane/api/cadernos/listar.php HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // A request still in its headers is not work in progress worth waiting for.
  kill(pid, SIGTERM);
  int status = 0;
  bool terminou = false;
  for (int i = 0; i < 160 && !terminou; ++i) {
    terminou = waitpid(pid, &status, WNOHANG) == pid;
    if (!terminou) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!terminou) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::fclose(saida);
  ASSERT_TRUE(terminou) << "still running 8 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace lumaris::teste
