#include "comum/postgres.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lumaris_teste/postgres_local.h>
#include <lumaris_teste/servidor_local.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "comum/erros.h"
#include "comum/migracoes.h"

namespace lumaris::servidor {
namespace {

class Postgres : public ::testing::Test {
 protected:
  ConfigPostgres config_ = teste::banco_postgres_novo();
};

TEST_F(Postgres, ParametrosVinculadosNuncaViramSql) {
  ConexaoPostgres banco(config_);
  banco.executar("CREATE TABLE t (a TEXT, b BIGINT, c TEXT, d BOOLEAN)");
  const std::string malicioso = "x'); DROP TABLE t; --";
  const std::string acentos = "Ação – “aspas” 😀";
  EXPECT_EQ(banco.preparar("INSERT INTO t (a, b, c, d) VALUES ($1, $2, $3, $4)")
                .com(malicioso, std::int64_t{INT64_MIN}, std::nullopt, true)
                .executar(),
            1);
  banco.preparar("INSERT INTO t (a, b, c, d) VALUES ($1, $2, $3, $4)")
      .com(acentos, 7, "$1", false)
      .executar();

  auto consulta = banco.preparar("SELECT a, b, c, d FROM t WHERE a = $1 OR a = $2 ORDER BY b");
  consulta.com(malicioso, acentos);
  ASSERT_TRUE(consulta.proxima_linha());
  EXPECT_EQ(consulta.texto(0), malicioso);
  EXPECT_EQ(consulta.inteiro(1), INT64_MIN);
  EXPECT_TRUE(consulta.nulo(2));
  EXPECT_TRUE(consulta.logico(3));
  ASSERT_TRUE(consulta.proxima_linha());
  EXPECT_EQ(consulta.texto(0), acentos);
  EXPECT_EQ(consulta.texto(2), "$1");
  EXPECT_FALSE(consulta.nulo(2));
  EXPECT_FALSE(consulta.logico(3));
  EXPECT_FALSE(consulta.proxima_linha());
}

// libpq would cut such a value at the NUL and store the rest of the row as if nothing were
// missing; the statement is refused instead, and nothing is written.
TEST_F(Postgres, TextoComNulERecusadoEmVezDeCortado) {
  ConexaoPostgres banco(config_);
  banco.executar("CREATE TABLE t (a TEXT)");
  EXPECT_THROW(
      banco.preparar("INSERT INTO t (a) VALUES ($1)").com(std::string("antes\0depois", 12)).executar(),
      ErroBanco);
  auto consulta = banco.preparar("SELECT count(*) FROM t");
  ASSERT_TRUE(consulta.proxima_linha());
  EXPECT_EQ(consulta.inteiro(0), 0);
  EXPECT_TRUE(banco.utilizavel());
}

TEST_F(Postgres, TransacaoSoFicaQuandoConfirmada) {
  ConexaoPostgres banco(config_);
  banco.executar("CREATE TABLE t (a INTEGER)");
  {
    TransacaoPostgres transacao(banco);
    banco.preparar("INSERT INTO t VALUES ($1)").com(1).executar();
  }
  try {
    TransacaoPostgres transacao(banco);
    banco.preparar("INSERT INTO t VALUES ($1)").com(2).executar();
    banco.preparar("INSERT INTO nao_existe VALUES ($1)").com(3).executar();
    transacao.confirmar();
  } catch (const ErroBanco&) {
  }
  {
    TransacaoPostgres transacao(banco);
    banco.preparar("INSERT INTO t VALUES ($1)").com(4).executar();
    transacao.confirmar();
  }
  auto consulta = banco.preparar("SELECT string_agg(a::text, ',') FROM t");
  ASSERT_TRUE(consulta.proxima_linha());
  EXPECT_EQ(consulta.texto(0), "4");
  EXPECT_TRUE(banco.utilizavel());
}

TEST_F(Postgres, ErrosTrazemOCodigoEPrazoVenceComoTempoEsgotado) {
  ConexaoPostgres banco(config_);
  banco.executar("CREATE TABLE t (a TEXT PRIMARY KEY)");
  banco.preparar("INSERT INTO t VALUES ($1)").com("x").executar();
  try {
    banco.preparar("INSERT INTO t VALUES ($1)").com("x").executar();
    FAIL() << "a repeated key was accepted";
  } catch (const ErroPostgres& erro) {
    EXPECT_EQ(erro.codigo(), "23505") << erro.what();
  }
  EXPECT_THROW(banco.preparar("SELECT * FROM nao_existe").proxima_linha(), ErroPostgres);
  EXPECT_THROW(banco.preparar("SELECT $1::integer").com("não é número").proxima_linha(), ErroPostgres);

  {
    TransacaoPostgres transacao(banco);
    banco.executar("SET LOCAL statement_timeout = 50");
    EXPECT_THROW(banco.preparar("SELECT pg_sleep(5)").proxima_linha(), ErroTempoEsgotado);
  }
  // The budget ended with its transaction.
  auto curta = banco.preparar("SELECT pg_sleep(0.1), current_setting('statement_timeout')");
  ASSERT_TRUE(curta.proxima_linha());
  EXPECT_EQ(curta.texto(1), "0");
}

// What the kernel holds for a connection's socket.
int opcao_do_socket(const ConexaoPostgres& conexao, int nivel, int opcao) {
  int valor = -1;
  socklen_t tamanho = sizeof valor;
  EXPECT_EQ(getsockopt(PQsocket(conexao.nativo()), nivel, opcao, &valor, &tamanho), 0);
  return valor;
}

// A silent database machine is noticed: keepalives and a time-out for unacknowledged data on
// every connection, unless the URL sets its own. (The probes themselves, with a peer that
// really vanished, are the kernel's and not shown here.)
TEST_F(Postgres, ConexaoLevaKeepalivesEPrazosQueAUrlPodeTrocar) {
  ConexaoPostgres padrao(config_);
  EXPECT_EQ(opcao_do_socket(padrao, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(opcao_do_socket(padrao, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(opcao_do_socket(padrao, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(opcao_do_socket(padrao, IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(opcao_do_socket(padrao, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);

  auto propria = config_;
  propria.url += " keepalives_idle=7 tcp_user_timeout=1234";
  ConexaoPostgres da_url(propria);
  EXPECT_EQ(opcao_do_socket(da_url, IPPROTO_TCP, TCP_KEEPIDLE), 7);
  EXPECT_EQ(opcao_do_socket(da_url, IPPROTO_TCP, TCP_USER_TIMEOUT), 1234);
  EXPECT_EQ(opcao_do_socket(da_url, IPPROTO_TCP, TCP_KEEPCNT), 3);
  auto sem = config_;
  sem.url += " keepalives=0";
  EXPECT_EQ(opcao_do_socket(ConexaoPostgres(sem), SOL_SOCKET, SO_KEEPALIVE), 0);

  // A server that takes the connection and never answers: the URL's connect_timeout (2 s)
  // ends the wait, well before the server's own 10 s.
  int ouvinte = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ouvinte, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tamanho = sizeof endereco;
  ASSERT_EQ(bind(ouvinte, reinterpret_cast<sockaddr*>(&endereco), tamanho), 0);
  ASSERT_EQ(listen(ouvinte, 4), 0);
  ASSERT_EQ(getsockname(ouvinte, reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
  ConfigPostgres mudo;
  mudo.url = "host=127.0.0.1 port=" + std::to_string(ntohs(endereco.sin_port)) +
             " user=lumaris dbname=postgres connect_timeout=2";
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_THROW(ConexaoPostgres{mudo}, ErroPostgres);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(8));
  close(ouvinte);
}

TEST_F(Postgres, SenhaErradaFalhaSemAparecerNaMensagem) {
  auto errada = config_;
  errada.senha = "senha-errada-9f3a1c";
  try {
    ConexaoPostgres banco(errada);
    FAIL() << "a wrong password was accepted";
  } catch (const ErroPostgres& erro) {
    EXPECT_EQ(std::string(erro.what()).find(errada.senha), std::string::npos) << erro.what();
    EXPECT_EQ(std::string(erro.what()).find(config_.senha), std::string::npos) << erro.what();
  }
  // A password written into the URL is overridden by the one read from the file.
  auto na_url = config_;
  na_url.url += " password=outra-senha";
  EXPECT_NO_THROW(ConexaoPostgres{na_url});
}

TEST_F(Postgres, ArquivoDeSenhaLidoSemQuebraERecusadoQuandoFaltaOuVazio) {
  teste::PastaTemporaria pasta;
  struct Caso {
    const char* conteudo;
    const char* esperada;  // nullptr: refused
  };
  for (const Caso& caso : std::array<Caso, 4>{
           {{"s3gr3do\n", "s3gr3do"}, {"s3gr3do\r\nresto\n", "s3gr3do"}, {"", nullptr}, {"\n", nullptr}}}) {
    std::ofstream(pasta.caminho() / "senha") << caso.conteudo;
    if (caso.esperada)
      EXPECT_EQ(ler_arquivo_senha(pasta.caminho() / "senha"), caso.esperada);
    else
      EXPECT_THROW(ler_arquivo_senha(pasta.caminho() / "senha"), ErroConfiguracao) << caso.conteudo;
  }
  EXPECT_THROW(ler_arquivo_senha(pasta.caminho() / "nao-existe"), ErroConfiguracao);
}

TEST_F(Postgres, PoolNuncaPassaDoTamanhoEDescartaConexaoQuebrada) {
  auto config = config_;
  config.conexoes = 2;
  config.espera_conexao = std::chrono::milliseconds(200);
  PoolPostgres pool(config);
  {
    auto a = pool.emprestar();
    auto b = pool.emprestar();
    // Both lent: a third waits its time and fails.
    EXPECT_THROW(pool.emprestar(), ErroBanco);

    // One handed back while another thread waits lets that thread in.
    config.espera_conexao = std::chrono::seconds(5);
    PoolPostgres outro(config);
    auto c = outro.emprestar();
    auto d = std::make_unique<PoolPostgres::Emprestimo>(outro);
    auto espera = std::async(std::launch::async, [&] {
      auto e = outro.emprestar();
      return e->preparar("SELECT 1").proxima_linha();
    });
    EXPECT_EQ(espera.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    d.reset();
    EXPECT_TRUE(espera.get());

    // A connection whose server process ended inside a transaction is closed when handed
    // back, not lent again.
    TransacaoPostgres transacao(*a);
    auto pid = a->preparar("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid.proxima_linha());
    b->preparar("SELECT pg_terminate_backend($1)").com(pid.inteiro(0)).executar();
    EXPECT_THROW(a->preparar("SELECT 1").proxima_linha(), ErroBanco);
  }
  for (int i = 0; i < 4; ++i) {
    auto emprestada = pool.emprestar();
    EXPECT_TRUE(emprestada->preparar("SELECT 1").proxima_linha());
  }
}

// Ends the server processes behind `pids` (this test's own database only: the cluster is
// shared) and waits until they are gone, so that their farewell has reached the client.
void encerrar_processos(const ConfigPostgres& banco, const std::vector<std::int64_t>& pids) {
  ConexaoPostgres administrador(teste::config_postgres_administrador());
  std::string lista = "{";
  for (auto pid : pids) lista += (lista.size() > 1 ? "," : "") + std::to_string(pid);
  lista += "}";
  ConexaoPostgres proprio(banco);
  auto nome = proprio.preparar("SELECT current_database()");
  ASSERT_TRUE(nome.proxima_linha());
  const char* restantes = "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND pid = ANY($2::int[])";
  EXPECT_EQ(administrador
                .preparar("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                          "WHERE datname = $1 AND pid = ANY($2::int[])")
                .com(nome.texto(0), lista)
                .executar(),
            static_cast<int>(pids.size()));
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    auto contagem = administrador.preparar(restantes);
    contagem.com(nome.texto(0), lista);
    ASSERT_TRUE(contagem.proxima_linha());
    if (contagem.inteiro(0) == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), limite) << "the ended processes did not go away";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::int64_t pid_de(ConexaoPostgres& conexao) {
  auto pid = conexao.preparar("SELECT pg_backend_pid()");
  if (!pid.proxima_linha()) throw ErroBanco("no pid");
  return pid.inteiro(0);
}

TEST_F(Postgres, ConexoesOciosasEncerradasPeloServidorSaoReabertasSemFalhar) {
  {
    ConexaoPostgres banco(config_);
    banco.executar("CREATE TABLE t (n BIGINT)");
  }
  auto config = config_;
  config.conexoes = 3;
  PoolPostgres pool(config);
  // Each way a piece of work starts on a connection the server ended while it sat in the pool
  // (a restart does the same to every one of them).
  struct Caso {
    const char* nome;
    std::function<void(ConexaoPostgres&, std::int64_t)> usar;
  };
  const std::vector<Caso> casos = {
      {"a read",
       [](ConexaoPostgres& c, std::int64_t) { EXPECT_TRUE(c.preparar("SELECT 1").proxima_linha()); }},
      {"a write",
       [](ConexaoPostgres& c, std::int64_t n) {
         EXPECT_EQ(c.preparar("INSERT INTO t VALUES ($1)").com(n).executar(), 1);
       }},
      {"a transaction",
       [](ConexaoPostgres& c, std::int64_t n) {
         TransacaoPostgres transacao(c);
         c.preparar("INSERT INTO t VALUES ($1)").com(n).executar();
         transacao.confirmar();
       }},
      {"fixed SQL", [](ConexaoPostgres& c, std::int64_t) { c.executar("SELECT 1; SELECT 2"); }},
  };
  std::int64_t escritas = 0;
  for (int rodada = 0; rodada < 2; ++rodada) {
    for (const auto& caso : casos) {
      SCOPED_TRACE(std::string(caso.nome) + ", round " + std::to_string(rodada));
      std::vector<std::int64_t> antigos;
      {
        // All three lent at once, so all three are open and idle in the pool afterwards.
        std::vector<std::unique_ptr<PoolPostgres::Emprestimo>> todas;
        for (int i = 0; i < 3; ++i) {
          todas.push_back(std::make_unique<PoolPostgres::Emprestimo>(pool));
          antigos.push_back(pid_de(**todas.back()));
        }
      }
      encerrar_processos(config_, antigos);
      std::vector<std::unique_ptr<PoolPostgres::Emprestimo>> todas;
      for (int i = 0; i < 3; ++i) {
        todas.push_back(std::make_unique<PoolPostgres::Emprestimo>(pool));
        auto& conexao = **todas.back();
        ASSERT_NO_THROW(caso.usar(conexao, ++escritas));
        EXPECT_EQ(std::count(antigos.begin(), antigos.end(), pid_de(conexao)), 0);
      }
    }
  }
  // Every write landed once: none was lost, none sent twice.
  auto banco = pool.emprestar();
  auto contagem = banco->preparar("SELECT count(*), count(DISTINCT n) FROM t");
  ASSERT_TRUE(contagem.proxima_linha());
  EXPECT_EQ(contagem.inteiro(0), 12);
  EXPECT_EQ(contagem.inteiro(1), 12);
}

// When the kernel gives up on a silent peer (keepalive probes or data left unanswered), reading
// the socket fails with an error rather than a reset or an end. Here the connection's socket is
// swapped for one that was never connected, which reads the same way.
TEST_F(Postgres, ConexaoOciosaCujoSocketFalhaEReabertaSemFalhar) {
  ConexaoPostgres banco(config_);
  const auto antes = pid_de(banco);
  const int quebrado = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(quebrado, 0);
  ASSERT_GE(dup2(quebrado, PQsocket(banco.nativo())), 0);
  close(quebrado);
  EXPECT_NE(pid_de(banco), antes);
  EXPECT_TRUE(banco.utilizavel());
}

TEST_F(Postgres, TransacaoCortadaFalhaENuncaSegueForaDela) {
  ConexaoPostgres banco(config_);
  banco.executar("CREATE TABLE t (n BIGINT)");
  {
    TransacaoPostgres transacao(banco);
    banco.preparar("INSERT INTO t VALUES (1)").executar();
    encerrar_processos(config_, {pid_de(banco)});
    // Reopening here would run the rest of the work outside any transaction.
    EXPECT_THROW(banco.preparar("INSERT INTO t VALUES (2)").executar(), ErroBanco);
    EXPECT_THROW(transacao.confirmar(), ErroBanco);
  }
  EXPECT_FALSE(banco.utilizavel());
  ConexaoPostgres outra(config_);
  auto contagem = outra.preparar("SELECT count(*) FROM t");
  ASSERT_TRUE(contagem.proxima_linha());
  EXPECT_EQ(contagem.inteiro(0), 0);
}

TEST_F(Postgres, MigracoesUmaVezSoSemMeioTermoERecusandoEsquemaMaisNovo) {
  constexpr std::array<Migracao, 2> duas = {{
      {1, "CREATE TABLE a (x INTEGER)"},
      {2, "ALTER TABLE a ADD COLUMN y TEXT NOT NULL DEFAULT ''"},
  }};
  constexpr std::array<Migracao, 3> quebrada = {{
      duas[0],
      duas[1],
      {3, "ALTER TABLE nao_existe ADD COLUMN z TEXT"},
  }};
  // Several servers starting at once on one new database: each sees the work done once.
  std::vector<std::future<int>> inicios;
  for (int i = 0; i < 4; ++i)
    inicios.push_back(std::async(std::launch::async, [&] {
      ConexaoPostgres banco(config_);
      return migrar(banco, "cadernos", duas);
    }));
  for (auto& inicio : inicios) EXPECT_EQ(inicio.get(), 2);

  ConexaoPostgres banco(config_);
  EXPECT_THROW(migrar(banco, "cadernos", quebrada), ErroBanco);
  auto versao = [&] {
    auto consulta = banco.preparar("SELECT versao FROM versoes_esquema WHERE componente = $1");
    consulta.com("cadernos");
    return consulta.proxima_linha() ? consulta.inteiro(0) : 0;
  };
  EXPECT_EQ(versao(), 2);
  EXPECT_TRUE(banco.utilizavel());

  banco.preparar("UPDATE versoes_esquema SET versao = 3 WHERE componente = $1").com("cadernos").executar();
  EXPECT_THROW(migrar(banco, "cadernos", duas), ErroConfiguracao);
  EXPECT_EQ(versao(), 3);
}

}  // namespace
}  // namespace lumaris::servidor
