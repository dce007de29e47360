// Search on the storage itself: an old database (one shared index for every student) is
// rebuilt on opening and then gives the same results in the same order; another student's
// pages are never returned nor counted; a word too common to rank gives the newest pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/armazenamento_cadernos_sqlite.h"
#include "comum/banco_dados.h"
#include "lumaris_teste/servidor_local.h"

namespace lumaris::teste {
namespace {

using servidor::ArmazenamentoSqlite;
using servidor::BancoDados;
using Palavras = std::vector<std::string>;
using Ids = std::vector<std::string>;

// The notebooks' part of a database written before search followed each student's own pages:
// one index shared by all, with the texts read from the tables.
constexpr const char* kEsquemaAntigo = R"sql(
CREATE TABLE cadernos (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, dono TEXT NOT NULL,
  nome TEXT NOT NULL, materia TEXT NOT NULL DEFAULT '', professor TEXT NOT NULL DEFAULT '');
CREATE TABLE paginas (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,
  caderno_id TEXT NOT NULL REFERENCES cadernos(id) ON DELETE CASCADE, titulo TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('nota', 'tarefa')), concluida INTEGER NOT NULL DEFAULT 0,
  data_entrega TEXT NOT NULL DEFAULT '', conteudo TEXT NOT NULL DEFAULT '');
CREATE VIRTUAL TABLE cadernos_fts USING fts5(nome, materia, professor, content='cadernos',
  content_rowid='seq', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER cadernos_fts_inserir AFTER INSERT ON cadernos BEGIN
  INSERT INTO cadernos_fts(rowid, nome, materia, professor)
  VALUES (new.seq, new.nome, new.materia, new.professor);
END;
CREATE VIRTUAL TABLE paginas_fts USING fts5(titulo, conteudo, content='paginas', content_rowid='seq',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER paginas_fts_inserir AFTER INSERT ON paginas BEGIN
  INSERT INTO paginas_fts(rowid, titulo, conteudo) VALUES (new.seq, new.titulo, new.conteudo);
END;
)sql";

// What search ran on such a database.
Ids busca_antiga(BancoDados& banco, const char* tabela, const std::string& dono,
                 const std::string& expressao) {
  const bool pagina = std::string(tabela) == "paginas";
  auto cmd = banco.preparar(
      pagina ? "SELECT p.id FROM paginas_fts f JOIN paginas p ON p.seq = f.rowid JOIN cadernos c ON c.id = "
               "p.caderno_id WHERE paginas_fts MATCH ? AND c.dono = ? ORDER BY f.rank LIMIT 100"
             : "SELECT c.id FROM cadernos_fts f JOIN cadernos c ON c.seq = f.rowid "
               "WHERE cadernos_fts MATCH ? AND c.dono = ? ORDER BY f.rank LIMIT 100");
  cmd.com(expressao, dono);
  Ids ids;
  while (cmd.proxima_linha()) ids.push_back(cmd.texto(0));
  return ids;
}

template <typename Lista>
Ids ids(const Lista& lista) {
  Ids valores;
  for (const auto& item : lista) valores.push_back(item.id);
  return valores;
}

// Two students whose uids differ only in case, with the same words in their pages; each page
// has its own length, so no two score alike and the order is one.
void semear_antigo(BancoDados& banco) {
  const char* vocabulario[] = {"energia", "ação",   "célula", "Fotossíntese",   "revolução", "fração",
                               "de",      "dedo",   "texto",  "equação",        "átomo",     "ÉTICA",
                               "clima",   "climas", "verbo",  "revolucionário", "têxtil"};
  banco.executar(kEsquemaAntigo);
  servidor::Transacao transacao(banco);
  for (const char* dono : {"Ana", "ana"}) {
    for (int c = 0; c < 3; ++c) {
      const std::string caderno = std::string(dono) + "-c" + std::to_string(c);
      banco.preparar("INSERT INTO cadernos (id, dono, nome, materia, professor) VALUES (?, ?, ?, ?, ?)")
          .com(caderno, dono, std::string(vocabulario[c * 5]) + " " + std::to_string(c), vocabulario[c + 1],
               "Prof. " + std::string(vocabulario[15 - c]))
          .executar();
    }
    for (int i = 0; i < 120; ++i) {
      std::string conteudo;
      for (int j = 0; j < 3 + i; ++j) conteudo += std::string(vocabulario[(i * 7 + j * j) % 17]) + " ";
      banco
          .preparar(
              "INSERT INTO paginas (id, caderno_id, titulo, tipo, conteudo) VALUES (?, ?, ?, 'nota', ?)")
          .com(std::string(dono) + "-p" + std::to_string(i), std::string(dono) + "-c" + std::to_string(i % 3),
               std::string(vocabulario[i % 17]) + " " + std::to_string(i), conteudo)
          .executar();
    }
  }
  transacao.confirmar();
}

TEST(BuscaPorDono, BancoAntigoMigradoDaOsMesmosResultadosNaMesmaOrdem) {
  PastaTemporaria pasta;
  const auto arquivo = pasta.caminho() / "cadernos.db";
  struct Caso {
    Palavras palavras;
    std::string expressao_antiga;  // the same words as the old search wrote them
  };
  const std::vector<Caso> casos = {
      {{"energia"}, R"("energia"*)"},
      {{"ENERGIA"}, R"("ENERGIA"*)"},
      {{"acao"}, R"("acao"*)"},
      {{"ação"}, R"("ação"*)"},
      {{"fotossint"}, R"("fotossint"*)"},
      {{"revolu"}, R"("revolu"*)"},
      {{"clima"}, R"("clima"*)"},
      {{"de"}, R"("de")"},
      {{"dedo"}, R"("dedo"*)"},
      {{"de", "dedo"}, R"("de" "dedo"*)"},
      {{"energia", "célula"}, R"("energia"* "célula"*)"},
      {{"etica", "verbo", "atomo"}, R"("etica"* "verbo"* "atomo"*)"},
      {{"texto", "inexistente"}, R"("texto"* "inexistente"*)"},
      {{"prof", "revolucionario"}, R"("prof"* "revolucionario"*)"},
      // A word that another word already implies adds nothing: "tex" is the start of "texto".
      {{"tex", "texto"}, R"("texto"*)"},
      {{"energia", "ENERGIA"}, R"("energia"*)"},
  };
  std::vector<std::pair<Ids, Ids>> antes;  // notebooks and pages of "Ana", then of "ana"
  {
    BancoDados banco(arquivo);
    semear_antigo(banco);
    for (const auto& caso : casos)
      for (const char* dono : {"Ana", "ana"})
        antes.emplace_back(busca_antiga(banco, "cadernos", dono, caso.expressao_antiga),
                           busca_antiga(banco, "paginas", dono, caso.expressao_antiga));
  }
  ArmazenamentoSqlite armazenamento(arquivo);
  std::size_t i = 0;
  for (const auto& caso : casos) {
    for (const char* dono : {"Ana", "ana"}) {
      SCOPED_TRACE(caso.expressao_antiga + " de " + dono);
      auto achado = armazenamento.buscar(dono, caso.palavras, 100);
      EXPECT_EQ(ids(achado.cadernos), antes[i].first);
      EXPECT_EQ(ids(achado.paginas), antes[i].second);
      ++i;
    }
  }
  EXPECT_FALSE(antes[0].second.empty());
  EXPECT_FALSE(antes[0].first.empty());

  // The rebuilt index follows what happens after the migration.
  auto caderno = armazenamento.criar_caderno("ana", {"Geologia", "", ""});
  auto pagina = armazenamento.criar_pagina("ana", {caderno.id, "Rochas", "nota", "", "basalto e granito"});
  ASSERT_TRUE(pagina);
  EXPECT_EQ(ids(armazenamento.buscar("ana", {"basalto"}, 100).paginas), Ids{pagina->id});
  EXPECT_EQ(ids(armazenamento.buscar("Ana", {"basalto"}, 100).paginas), Ids{});
  EXPECT_TRUE(armazenamento.excluir_caderno("ana", "ana-c0"));
  for (const auto& p : armazenamento.buscar("ana", {"de"}, 100).paginas) EXPECT_NE(p.caderno_id, "ana-c0");
  EXPECT_TRUE(armazenamento.excluir_pagina("ana", pagina->id));
  EXPECT_EQ(ids(armazenamento.buscar("ana", {"basalto"}, 100).paginas), Ids{});
  EXPECT_EQ(ids(armazenamento.buscar("ana", {"geologia"}, 100).cadernos), Ids{caderno.id});

  // Every row gone from the tables is gone from the indexes too, not only hidden by the owner check.
  BancoDados banco(arquivo);
  for (const char* tabela : {"paginas", "cadernos"}) {
    auto contar = banco.preparar(std::string("SELECT (SELECT COUNT(*) FROM ") + tabela +
                                 "), (SELECT COUNT(*) FROM " + tabela + "_fts)");
    ASSERT_TRUE(contar.proxima_linha());
    EXPECT_EQ(contar.inteiro(0), contar.inteiro(1)) << tabela;
  }
  EXPECT_NO_THROW(banco.executar("INSERT INTO paginas_fts(paginas_fts) VALUES ('integrity-check')"));
  EXPECT_NO_THROW(banco.executar("INSERT INTO cadernos_fts(cadernos_fts) VALUES ('integrity-check')"));
}

// `quantas` pages of `caderno`, each saying `texto`, in one statement.
void paginas_em_massa(BancoDados& banco, const std::string& caderno, int quantas, const std::string& texto) {
  banco
      .preparar(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "INSERT INTO paginas (id, caderno_id, titulo, tipo, conteudo) "
          "SELECT ? || '-' || i, ?, 'Página ' || i, 'nota', ? FROM n")
      .com(quantas, caderno, caderno, texto)
      .executar();
}

TEST(BuscaPorDono, OutroAlunoNuncaContadoEPalavraComumTrazAsMaisNovas) {
  PastaTemporaria pasta;
  const auto arquivo = pasta.caminho() / "cadernos.db";
  ArmazenamentoSqlite armazenamento(arquivo);
  auto meu = armazenamento.criar_caderno("eu", {"Biologia", "", ""});
  // Created in this order, ranked in the other: the page about the word comes first.
  auto passagem =
      armazenamento.criar_pagina("eu", {meu.id, "Plantas", "nota", "", "solo, chuva e fotossíntese"});
  auto sobre = armazenamento.criar_pagina("eu", {meu.id, "Fotossíntese", "nota", "", "fotossíntese, luz"});
  ASSERT_TRUE(passagem && sobre);
  const Ids ordenados{sobre->id, passagem->id};

  // Far more pages with the word than are ever ranked, all another student's.
  auto outro = armazenamento.criar_caderno("outro", {"Biologia", "", ""});
  BancoDados banco(arquivo);
  paginas_em_massa(banco, outro.id, 2500, "fotossíntese fotossíntese");
  EXPECT_EQ(ids(armazenamento.buscar("eu", {"fotossintese"}, 100).paginas), ordenados);
  EXPECT_EQ(armazenamento.buscar("outro", {"fotossintese"}, 100).paginas.size(), 100u);
  for (const auto& p : armazenamento.buscar("outro", {"fotossintese"}, 100).paginas)
    EXPECT_EQ(p.caderno_id, outro.id);
  EXPECT_EQ(ids(armazenamento.buscar("eu", {"biologia"}, 100).cadernos), Ids{meu.id});
  EXPECT_EQ(ids(armazenamento.buscar("ninguem", {"fotossintese"}, 100).paginas), Ids{});

  // The same student's own pages do count: past the ranked share, the newest come first.
  auto muitas = armazenamento.criar_caderno("eu", {"Rascunhos", "", ""});
  paginas_em_massa(banco, muitas.id, 2500, "fotossíntese");
  auto achadas = armazenamento.buscar("eu", {"fotossintese"}, 100).paginas;
  ASSERT_EQ(achadas.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(achadas[i].id, muitas.id + "-" + std::to_string(2500 - i));
  // Rarer words of the same student are still ranked.
  EXPECT_EQ(ids(armazenamento.buscar("eu", {"fotossintese", "luz"}, 100).paginas), Ids{sobre->id});
}

}  // namespace
}  // namespace lumaris::teste
