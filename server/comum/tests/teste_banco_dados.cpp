/*
 * Exercises the SQLite wrapper on real files: opening, file modes, query time limits, bound
 * parameters, transactions and kept statements. The fixture gives each test its own temporary
 * folder and a path inside it, and the test opens its own connections there. Where a result must
 * hold beyond one connection, a second BancoDados on the same file checks it or writes to it.
 * Inner blocks matter throughout, because the end of a scope is what rolls back a transaction,
 * lifts a time limit or gives back a kept statement.
 */
#include "comum/banco_dados.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include <lumaris_teste/servidor_local.h>

#include "comum/erros.h"

namespace lumaris::servidor {
namespace {

class BancoDadosTeste : public ::testing::Test {
 protected:
  // Must stay declared before arquivo_, whose initialiser reads this folder's path.
  teste::PastaTemporaria pasta_;
  std::filesystem::path arquivo_ = pasta_.caminho() / "teste.db";
};

TEST_F(BancoDadosTeste, AbreComWalEChavesEstrangeiras) {
  BancoDados banco(arquivo_);
  auto modo = banco.preparar("PRAGMA journal_mode");
  ASSERT_TRUE(modo.proxima_linha());
  EXPECT_EQ(modo.texto(0), "wal");

  banco.executar(
      "CREATE TABLE pai (id INTEGER PRIMARY KEY);"
      "CREATE TABLE filho (id INTEGER PRIMARY KEY, pai INTEGER NOT NULL REFERENCES pai(id));");
  // No row 42 exists in pai. SQLite ignores REFERENCES unless a connection turns foreign keys on,
  // so the exception shows that opening did so.
  EXPECT_THROW(banco.preparar("INSERT INTO filho (pai) VALUES (?)").com(42).executar(), ErroBanco);
}

// Two servers starting at once on a new data folder: turning WAL on must wait, not fail.
TEST_F(BancoDadosTeste, DuasConexoesAbremJuntasUmArquivoNovo) {
  // The clash depends on timing, hence many tries. Each round needs a new file, since WAL mode is
  // stored in the file and would already be on the second time.
  for (int i = 0; i < 40; ++i) {
    const auto arquivo = pasta_.caminho() / ("novo-" + std::to_string(i) + ".db");
    auto abrir = [&] {
      BancoDados banco(arquivo);
      Transacao t(banco);
      banco.executar("CREATE TABLE IF NOT EXISTS t (a INTEGER)");
      t.confirmar();
    };
    // Each call of the lambda opens its own connection. It captures the path by reference, so
    // get() must finish before the round ends.
    auto outra = std::async(std::launch::async, abrir);
    EXPECT_NO_THROW(abrir()) << i;
    EXPECT_NO_THROW(outra.get()) << i;
  }
}

TEST_F(BancoDadosTeste, PrazoInterrompeConsultaSemFimEDepoisSai) {
  BancoDados banco(arquivo_);
  // The recursion has no end condition, so COUNT never yields its row and only the time limit can
  // stop it.
  const char* sem_fim =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
  {
    // Lives only in this block; its end must lift the limit from the connection, which the next
    // query relies on.
    PrazoConsulta prazo(banco, std::chrono::milliseconds(50));
    auto consulta = banco.preparar(sem_fim);
    EXPECT_THROW(consulta.proxima_linha(), ErroTempoEsgotado);
  }
  // Without a budget the connection runs long statements again.
  auto curta = banco.preparar(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
      "SELECT COUNT(*) FROM n");
  ASSERT_TRUE(curta.proxima_linha());
  // Counting starts at 1 and the last row that passes i < 200000 is 199999, which adds 200000
  // itself.
  EXPECT_EQ(curta.inteiro(0), 200000);
}

TEST_F(BancoDadosTeste, ArquivosNovosSoParaODono) {
  {
    BancoDados banco(arquivo_);
    banco.executar("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')");
    // SQLite removes the -wal and -shm files when the last connection closes, so they are examined
    // while banco is still open.
    for (const char* sufixo : {"", "-wal", "-shm"}) {
      struct stat info {};
      auto caminho = arquivo_.string() + sufixo;
      ASSERT_EQ(stat(caminho.c_str(), &info), 0) << caminho;
      // The mask drops the file type bits that st_mode also carries.
      EXPECT_EQ(info.st_mode & 0777, 0600) << caminho;
    }
  }
  // A file the operator opened up on purpose stays as it is.
  chmod(arquivo_.c_str(), 0640);
  BancoDados de_novo(arquivo_);
  struct stat info {};
  ASSERT_EQ(stat(arquivo_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640);
}

TEST_F(BancoDadosTeste, ParametrosVinculadosNuncaViramSql) {
  BancoDados banco(arquivo_);
  banco.executar("CREATE TABLE t (a TEXT, b INTEGER, c TEXT)");
  // Spliced into the SQL, the quote would close the literal and the rest would drop the table.
  // Bound, it is plain text that the SELECT below finds by equality.
  const std::string malicioso = "x'); DROP TABLE t; --";
  EXPECT_EQ(
      banco.preparar("INSERT INTO t (a, b, c) VALUES (?, ?, ?)").com(malicioso, 7, std::nullopt).executar(),
      1);

  auto consulta = banco.preparar("SELECT a, b, c FROM t WHERE a = ?");
  consulta.com(malicioso);
  ASSERT_TRUE(consulta.proxima_linha());
  EXPECT_EQ(consulta.texto(0), malicioso);
  EXPECT_EQ(consulta.inteiro(1), 7);
  EXPECT_TRUE(consulta.nulo(2));
  EXPECT_FALSE(consulta.proxima_linha());

  // Text with an embedded NUL survives whole.
  const std::string com_nulo("a\0b", 3);
  // SQLite refuses new bindings on a statement that has run and was not reset.
  consulta.reiniciar();
  banco.preparar("INSERT INTO t (a) VALUES (?)").com(com_nulo).executar();
  consulta.com(com_nulo);
  ASSERT_TRUE(consulta.proxima_linha());
  EXPECT_EQ(consulta.texto(0), com_nulo);
}

TEST_F(BancoDadosTeste, TransacaoDesfazSemConfirmarEGuardaAoConfirmar) {
  BancoDados banco(arquivo_);
  banco.executar("CREATE TABLE t (a INTEGER)");
  {
    // Leaves the block without confirmar(), so row 1 must vanish.
    Transacao t(banco);
    banco.preparar("INSERT INTO t VALUES (1)").executar();
  }
  {
    Transacao t(banco);
    banco.preparar("INSERT INTO t VALUES (2)").executar();
    t.confirmar();
  }
  // A second connection sees only what was committed.
  BancoDados outro(arquivo_);
  auto soma = outro.preparar("SELECT count(*), sum(a) FROM t");
  ASSERT_TRUE(soma.proxima_linha());
  EXPECT_EQ(soma.inteiro(0), 1);
  // The sum tells which row survived: row 1 alone would give 1, and both would give 3.
  EXPECT_EQ(soma.inteiro(1), 2);
}

// A kept statement comes back reset, with no parameter left bound, and holds no read snapshot
// once its Comando is gone; two in use at once with the same SQL do not share one statement.
TEST_F(BancoDadosTeste, ComandoGuardadoVoltaLimpoENaoSeCompartilhaEmUso) {
  BancoDados banco(arquivo_, 5000, BancoDados::Uso::exclusiva);
  banco.executar("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  const std::string eco = "SELECT ?";
  {
    auto cmd = banco.guardado(eco);
    cmd.com(5);
    ASSERT_TRUE(cmd.proxima_linha());
    EXPECT_EQ(cmd.inteiro(0), 5);
  }
  {
    // Nothing is bound this time, so SQLite reads the parameter as NULL; a value left from the
    // block above would show as 5.
    auto cmd = banco.guardado(eco);
    ASSERT_TRUE(cmd.proxima_linha());
    EXPECT_TRUE(cmd.nulo(0));
  }

  const std::string todos = "SELECT a FROM t ORDER BY a";
  int pares = 0;
  auto fora = banco.guardado(todos);
  while (fora.proxima_linha()) {
    // Same SQL while fora is halfway through its rows. With separate statements each of the 3
    // outer rows sees 3 inner ones, giving 9; a shared one would disturb the outer loop's
    // position.
    auto dentro = banco.guardado(todos);
    while (dentro.proxima_linha()) ++pares;
  }
  EXPECT_EQ(pares, 9);

  {
    // Left after one of three rows.
    auto cmd = banco.guardado(todos);
    ASSERT_TRUE(cmd.proxima_linha());
  }
  BancoDados outro(arquivo_);
  outro.executar("INSERT INTO t VALUES (4)");
  auto contar = banco.guardado("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(contar.proxima_linha());
  // A read snapshot still held by the abandoned query would hide the other connection's row and
  // give 3.
  EXPECT_EQ(contar.inteiro(0), 4);

  EXPECT_THROW(banco.guardado("SELEC nada"), ErroBanco);
  // Asked again on purpose: a failed preparation must not leave an entry that the second call
  // would hand out.
  EXPECT_THROW(banco.guardado("SELEC nada"), ErroBanco);
  auto vista = banco.guardado("SELECT 'texto'");
  ASSERT_TRUE(vista.proxima_linha());
  EXPECT_EQ(vista.vista(0), "texto");
}

TEST_F(BancoDadosTeste, ErrosSaoExcecoesLegiveis) {
  // SQLite creates a missing file but not a missing folder.
  EXPECT_THROW(BancoDados(pasta_.caminho() / "falta" / "x.db"), ErroBanco);
  BancoDados banco(arquivo_);
  EXPECT_THROW(banco.preparar("SELEC nada"), ErroBanco);
  EXPECT_THROW(banco.executar("CREATE TABLE"), ErroBanco);
}

}  // namespace
}  // namespace lumaris::servidor
