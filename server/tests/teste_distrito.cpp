// Several instances on one database behind nginx: any instance answers for any other, and losing
// one under write load loses no acknowledged write while the others keep answering.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;
using Relogio = std::chrono::steady_clock;

httplib::Result post_json(const std::string& url, const std::string& caminho, const json& corpo) {
  httplib::Client cliente(url);
  return cliente.Post(caminho + "?key=lumaris-local", corpo.dump(), "application/json");
}

// A loopback connection from `origem` to `porta`, closed on destruction.
class Conexao {
 public:
  Conexao(int porta, const char* origem) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, origem, &local.sin_addr);
    auto destino = endereco_loopback(porta);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&destino), sizeof destino) != 0)
      throw std::runtime_error("cannot connect from " + std::string(origem));
  }
  ~Conexao() { ::close(fd_); }
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  // Sends a request and gives the status of the answer (0: none).
  int status_de(const std::string& pedido) {
    if (::send(fd_, pedido.data(), pedido.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pedido.size()))
      return 0;
    char texto[64] = {};
    timeval espera{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    if (::recv(fd_, texto, sizeof texto - 1, 0) < 12) return 0;
    return std::atoi(texto + 9);  // "HTTP/1.1 503 ..."
  }

 private:
  int fd_;
};

// A reverse proxy carries every client's connections: the limit of connections per address must
// not hold for it, and must still hold for anyone else.
TEST(ProxyConfiavel, ConexoesDoProxyNaoContamNoLimitePorEndereco) {
  PastaTemporaria pasta;
  ServidorLocal servidor(
      config_do_servidor(pasta.caminho(), {{"TRUSTED_PROXIES", json::array({"127.0.0.2"})}}),
      pasta.caminho());
  const int porta = porta_da_url(servidor.url());
  const std::string pedido =
      "GET /orvane/api/cadernos/listar.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
      "\r\nConnection: close\r\n\r\n";
  struct Caso {
    const char* origem;
    int status;  // of a request beyond the per-address limit
  };
  for (const auto& caso : {Caso{"127.0.0.2", 401}, Caso{"127.0.0.3", 503}}) {
    SCOPED_TRACE(caso.origem);
    std::vector<std::unique_ptr<Conexao>> abertas;
    for (int i = 0; i < 40; ++i) abertas.push_back(std::make_unique<Conexao>(porta, caso.origem));
    // The server counts a connection when a worker takes it up, so on a busy machine the first
    // extra one may arrive before the 40 are all counted: ask again, well inside the 10 s the
    // open connections have to send their headers.
    int status = 0;
    for (int tentativa = 0; tentativa < 40 && status != caso.status; ++tentativa) {
      if (tentativa > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Conexao mais_uma(porta, caso.origem);
      status = mais_uma.status_de(pedido);
    }
    EXPECT_EQ(status, caso.status);
  }
}

class Instancias : public TesteComServidor {};

TEST_F(Instancias, ContaTokensELinksValemEmQualquerInstancia) {
  auto& distrito = servidor();
  const auto email = email_novo();
  Aluno dona(distrito.url_instancia(0), email);
  const auto caderno = dona.criar_caderno("Visto de toda parte");
  auto link = dona.post("compartilhar/gerar.php", {{"cadernoId", caderno}});
  espera_sucesso(link);
  const std::string token_link = link.corpo.value("token", "");

  const json credenciais = {{"email", email}, {"password", "senha-forte-123"}, {"returnSecureToken", true}};
  for (std::size_t emissora = 0; emissora < distrito.quantas(); ++emissora) {
    for (std::size_t outra = 0; outra < distrito.quantas(); ++outra) {
      if (outra == emissora) continue;
      SCOPED_TRACE("issued by " + std::to_string(emissora) + ", used on " + std::to_string(outra));
      auto entrada = resposta_de(
          post_json(distrito.url_instancia(emissora), "/v1/accounts:signInWithPassword", credenciais));
      ASSERT_EQ(entrada.status, 200) << entrada.texto;
      httplib::Client cliente(distrito.url_instancia(outra));
      const httplib::Headers portador = {{"Authorization", "Bearer " + entrada.corpo.value("idToken", "")}};
      auto lista = resposta_de(cliente.Get("/orvane/api/cadernos/listar.php", portador));
      espera_sucesso(lista);
      ASSERT_EQ(lista.corpo["cadernos"].size(), 1u);
      EXPECT_EQ(lista.corpo["cadernos"][0]["id"], caderno);

      // The refresh token one instance issued renews on another, and the new ID token goes back.
      auto renovada = resposta_de(
          cliente.Post("/v1/token?key=lumaris-local",
                       "grant_type=refresh_token&refresh_token=" + entrada.corpo.value("refreshToken", ""),
                       "application/x-www-form-urlencoded"));
      ASSERT_EQ(renovada.status, 200) << renovada.texto;
      httplib::Client de_volta(distrito.url_instancia(emissora));
      auto lista_de_volta =
          resposta_de(de_volta.Get("/orvane/api/cadernos/listar.php",
                                   {{"Authorization", "Bearer " + renovada.corpo.value("id_token", "")}}));
      espera_sucesso(lista_de_volta);

      auto pagina_publica = cliente.Get("/c/" + token_link);
      ASSERT_TRUE(pagina_publica);
      EXPECT_EQ(pagina_publica->status, 200);
      EXPECT_NE(pagina_publica->body.find("Visto de toda parte"), std::string::npos);
    }
  }
}

// One request of the load and how it ended; status 0: the connection closed without a whole answer.
struct Pedido {
  bool escrita = false;
  std::string titulo{};
  int status = 0;
  std::string id{};
  std::string erro{};  // of an answer that is not 200
  Relogio::time_point fim{};
};

bool esperar(const std::function<bool()>& condicao, std::chrono::seconds limite) {
  const auto prazo = Relogio::now() + limite;
  while (!condicao()) {
    if (Relogio::now() > prazo) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Writers create pages and readers list them through nginx while one instance is killed with
// SIGKILL and started again.
TEST(DistritoSemUmaInstancia, EscritasConfirmadasFicamEOsPedidosSeguemRespondidos) {
  Distrito distrito(3);
  Aluno aluno(distrito.url(), "carga@escola.test");
  const auto caderno = aluno.criar_caderno("Sob carga");
  const httplib::Headers portador = {{"Authorization", "Bearer " + aluno.token()}};

  constexpr int kEscritores = 4;
  constexpr int kLeitores = 2;
  std::atomic<bool> parar{false};
  std::atomic<int> confirmadas{0};
  std::mutex trava;
  std::vector<Pedido> pedidos;
  auto registrar = [&](Pedido pedido, const httplib::Result& resultado) {
    pedido.fim = Relogio::now();
    if (resultado) {
      auto r = resposta_de(resultado);
      pedido.status = r.status;
      if (pedido.escrita && r.status == 200 && r.corpo.is_object()) {
        pedido.id = r.corpo["pagina"].value("id", "");
        ++confirmadas;
      } else if (r.status != 200) {
        pedido.erro = r.corpo.is_object() ? r.corpo.value("erro", "") : r.texto;
      }
    }
    std::lock_guard lock(trava);
    pedidos.push_back(std::move(pedido));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kEscritores; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client cliente(distrito.url());
      for (int k = 0; !parar; ++k) {
        Pedido escrita{true, "e" + std::to_string(t) + "-" + std::to_string(k)};
        const json corpo = {{"cadernoId", caderno}, {"titulo", escrita.titulo}, {"tipo", "nota"}};
        registrar(std::move(escrita),
                  cliente.Post("/orvane/api/paginas/criar.php", portador, corpo.dump(), "application/json"));
      }
    });
  }
  for (int t = 0; t < kLeitores; ++t) {
    threads.emplace_back([&] {
      httplib::Client cliente(distrito.url());
      while (!parar) {
        registrar({false, "cadernos"}, cliente.Get("/orvane/api/cadernos/listar.php", portador));
        registrar({false, "paginas"},
                  cliente.Get("/orvane/api/paginas/listar.php", {{"cadernoId", caderno}}, portador));
      }
    });
  }

  const bool carregou = esperar([&] { return confirmadas >= 40; }, std::chrono::seconds(30));
  const auto antes_da_morte = distrito.pedidos_atendidos(1);
  const auto morte = Relogio::now();
  distrito.matar(1);
  const int confirmadas_na_morte = confirmadas;
  const bool seguiu =
      carregou && esperar([&] { return confirmadas >= confirmadas_na_morte + 60; }, std::chrono::seconds(30));
  distrito.reiniciar(1);
  // nginx tries the instance again 5 s after its failure (the shipped fail_timeout).
  const bool voltou =
      seguiu && esperar([&] { return distrito.pedidos_atendidos(1) >= 5; }, std::chrono::seconds(30));
  const int confirmadas_na_volta = confirmadas;
  const bool seguiu_depois =
      voltou && esperar([&] { return confirmadas >= confirmadas_na_volta + 20; }, std::chrono::seconds(30));
  parar = true;
  for (auto& t : threads) t.join();
  ASSERT_TRUE(carregou) << "no write load through nginx";
  EXPECT_GT(antes_da_morte, 0u) << "nginx sent nothing to the instance that is killed";
  ASSERT_TRUE(seguiu) << "writes stopped after the loss of one instance";
  ASSERT_TRUE(voltou) << "the restarted instance got no requests through nginx";
  EXPECT_TRUE(seguiu_depois) << "writes stopped after the instance came back";

  // Only what was on the killed instance fails, right then: a gateway error, or a cut answer
  // when the instance died in the middle of it. nginx sends a read on to the next instance when
  // it has not started the answer yet, but never a POST it already sent. Its gateway error is
  // the site's JSON page, which the program reads out to the student.
  int escritas_com_falha = 0;
  int leituras_com_falha = 0;
  auto ultima_falha = morte;
  for (const auto& pedido : pedidos) {
    if (pedido.status == 200) continue;
    ++(pedido.escrita ? escritas_com_falha : leituras_com_falha);
    ultima_falha = std::max(ultima_falha, pedido.fim);
    SCOPED_TRACE(pedido.titulo);
    EXPECT_TRUE(pedido.status == 502 || pedido.status == 0) << pedido.status;
    if (pedido.status == 502) {
      EXPECT_EQ(pedido.erro, "O servidor não está respondendo agora. Tente de novo em instantes.");
    }
    EXPECT_GE(pedido.fim, morte);
    EXPECT_LT(pedido.fim - morte, std::chrono::seconds(2));
  }
  // A read is cut only when its instance dies in the middle of the answer: one per reader at
  // most. Writes are not bounded by the writers: besides the one each had in flight, nginx may
  // send a POST on an idle kept-alive connection to the dead instance before it has seen that
  // connection close, and a POST once sent is never resent. The window above bounds them.
  EXPECT_LE(leituras_com_falha, kLeitores);

  auto lista = aluno.get("paginas/listar.php", {{"cadernoId", caderno}});
  espera_sucesso(lista);
  std::map<std::string, std::vector<std::string>> guardadas;
  for (const auto& pagina : lista.corpo["paginas"])
    guardadas[pagina.value("titulo", "")].push_back(pagina.value("id", ""));
  std::size_t esperadas = 0;
  for (const auto& pedido : pedidos) {
    if (!pedido.escrita) continue;
    SCOPED_TRACE(pedido.titulo);
    const auto& ids = guardadas[pedido.titulo];
    if (pedido.status == 200) {
      // Every acknowledged write is there, once.
      EXPECT_EQ(ids, std::vector<std::string>{pedido.id});
      ++esperadas;
    } else {
      // One that failed may or may not have been applied, but never twice.
      EXPECT_LE(ids.size(), 1u);
      esperadas += ids.size();
    }
  }
  EXPECT_EQ(lista.corpo["paginas"].size(), esperadas);
  std::cout << pedidos.size() << " requests; failed: " << escritas_com_falha << " writes, "
            << leituras_com_falha << " reads, all within "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ultima_falha - morte).count()
            << " ms of the kill\n";
}

}  // namespace
}  // namespace lumaris::teste
