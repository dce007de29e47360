/*
 * Checks how migrar brings a SQLite schema up to date: it runs the pending migrations in order,
 * returns the version reached and stores it per component. Each test starts from an empty
 * database, calls migrar with short lists, then looks at the tables and the stored version through
 * tem_tabela and versao rather than relying on the returned number alone.
 */
#include "comum/migracoes.h"

#include <gtest/gtest.h>

#include <lumaris_teste/servidor_local.h>
#include <array>

#include "comum/erros.h"

namespace lumaris::servidor {
namespace {

// The second step alters the table the first creates, so it fails if run alone or out of order.
constexpr std::array<Migracao, 2> kDuas = {{
    {1, "CREATE TABLE a (x INTEGER)"},
    {2, "ALTER TABLE a ADD COLUMN y TEXT NOT NULL DEFAULT ''"},
}};

bool tem_tabela(BancoDados& banco, const char* nome) {
  auto consulta = banco.preparar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  consulta.com(nome);
  return consulta.proxima_linha();
}

// 0 when nothing was ever stored.
int versao(BancoDados& banco, const char* componente) {
  // Preparing a SELECT on a missing table throws, so the table's existence is checked first.
  if (!tem_tabela(banco, "versoes_esquema")) return 0;
  auto consulta = banco.preparar("SELECT versao FROM versoes_esquema WHERE componente = ?");
  consulta.com(componente);
  return consulta.proxima_linha() ? static_cast<int>(consulta.inteiro(0)) : 0;
}

class MigracoesSqlite : public ::testing::Test {
 protected:
  // Declared before banco_, which opens a file in it; destruction runs in reverse, so the database
  // closes before the folder object goes.
  teste::PastaTemporaria pasta_;
  BancoDados banco_{pasta_.caminho() / "m.db"};
};

TEST_F(MigracoesSqlite, AplicaEmOrdemUmaVezSoEGuardaAVersaoPorComponente) {
  EXPECT_EQ(migrar(banco_, "cadernos", std::span(kDuas).first(1)), 1);
  // Only the second runs now: the first again would fail on the existing table.
  EXPECT_EQ(migrar(banco_, "cadernos", kDuas), 2);
  EXPECT_EQ(migrar(banco_, "cadernos", kDuas), 2);
  banco_.executar("INSERT INTO a (x, y) VALUES (1, 'um')");
  EXPECT_EQ(versao(banco_, "cadernos"), 2);
  // Another part keeps its own count in the same database.
  constexpr std::array<Migracao, 1> outra = {{{1, "CREATE TABLE b (z INTEGER)"}}};
  EXPECT_EQ(migrar(banco_, "identidade", outra), 1);
  EXPECT_EQ(versao(banco_, "cadernos"), 2);
}

TEST_F(MigracoesSqlite, EsquemaMaisNovoQueOServidorConheceERecusado) {
  migrar(banco_, "cadernos", kDuas);
  try {
    // The shortened list plays a server that knows only version 1 while the database already holds
    // 2.
    migrar(banco_, "cadernos", std::span(kDuas).first(1));
    FAIL() << "an older server opened a newer schema";
  } catch (const ErroConfiguracao& erro) {
    EXPECT_NE(std::string(erro.what()).find("version 2"), std::string::npos) << erro.what();
  }
  EXPECT_EQ(versao(banco_, "cadernos"), 2);
}

TEST_F(MigracoesSqlite, MigracaoQueFalhaNaoDeixaNadaPelaMetade) {
  constexpr std::array<Migracao, 3> quebrada = {{
      {1, "CREATE TABLE a (x INTEGER)"},
      {2, "CREATE TABLE c (w INTEGER)"},
      {3, "ALTER TABLE nao_existe ADD COLUMN y TEXT"},
  }};
  EXPECT_THROW(migrar(banco_, "cadernos", quebrada), ErroBanco);
  // Steps 1 and 2 are valid by themselves, so their missing tables show that the whole run is
  // undone, not just the failing step.
  EXPECT_FALSE(tem_tabela(banco_, "a"));
  EXPECT_FALSE(tem_tabela(banco_, "c"));
  EXPECT_EQ(versao(banco_, "cadernos"), 0);
  // The connection is clean for the corrected list.
  EXPECT_EQ(migrar(banco_, "cadernos", kDuas), 2);
}

TEST_F(MigracoesSqlite, ListaMalNumeradaERecusadaAntesDeTocarOBanco) {
  constexpr std::array<Migracao, 2> pulando = {
      {{1, "CREATE TABLE a (x INTEGER)"}, {3, "CREATE TABLE c (w INTEGER)"}}};
  EXPECT_THROW(migrar(banco_, "cadernos", pulando), ErroBanco);
  // Step 1 could have run; its table is absent because the jump from 1 to 3 is caught before any
  // step starts.
  EXPECT_FALSE(tem_tabela(banco_, "a"));
}

}  // namespace
}  // namespace lumaris::servidor
