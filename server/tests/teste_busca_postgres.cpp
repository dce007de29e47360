// The PostgreSQL engine's search on the storage itself: another student's pages are never
// returned nor counted, a word too common to rank gives the owner's newest pages, and the
// schema's migrations leave a database the next start finds up to date.
#include <gtest/gtest.h>

#include <lumaris_teste/postgres_local.h>
#include <string>
#include <vector>

#include "backend/armazenamento_cadernos_postgres.h"

namespace lumaris::teste {
namespace {

using servidor::ArmazenamentoPostgres;
using servidor::ConexaoPostgres;
using servidor::PoolPostgres;
using Ids = std::vector<std::string>;

template <typename Lista>
Ids ids(const Lista& lista) {
  Ids valores;
  for (const auto& item : lista) valores.push_back(item.id);
  return valores;
}

// `quantas` pages "CADERNO-1".."CADERNO-N" of `dono` in `caderno`, in that order, in one statement.
void paginas_em_massa(ConexaoPostgres& banco, const std::string& caderno, const std::string& dono,
                      int quantas, const std::string& texto) {
  banco
      .preparar(
          "INSERT INTO paginas (id, caderno_id, dono, titulo, tipo, conteudo) "
          "SELECT $1 || '-' || i, $1, $2, 'Página ' || i, 'nota', $3 FROM generate_series(1, $4::integer) i")
      .com(caderno, dono, texto, quantas)
      .executar();
}

TEST(BuscaPostgres, OutroAlunoNuncaContadoEPalavraComumTrazAsMaisNovas) {
  auto config = banco_postgres_novo();
  PoolPostgres pool(config);
  ArmazenamentoPostgres armazenamento(pool);
  ConexaoPostgres banco(config);
  auto meu = armazenamento.criar_caderno("eu", {"Biologia", "", ""});
  // Created in this order, ranked in the other: the page about the word comes first.
  auto passagem =
      armazenamento.criar_pagina("eu", {meu.id, "Plantas", "nota", "", "solo, chuva e fotossíntese"});
  auto sobre = armazenamento.criar_pagina("eu", {meu.id, "Fotossíntese", "nota", "", "fotossíntese, luz"});
  ASSERT_TRUE(passagem && sobre);
  const Ids ordenados{sobre->id, passagem->id};

  // Far more pages with the word than are ever ranked, all another student's.
  auto outro = armazenamento.criar_caderno("outro", {"Biologia", "", ""});
  paginas_em_massa(banco, outro.id, "outro", 2500, "fotossíntese fotossíntese");
  EXPECT_EQ(ids(armazenamento.buscar("eu", {"fotossintese"}, 100).paginas), ordenados);
  auto do_outro = armazenamento.buscar("outro", {"FOTOSSÍNTESE"}, 100).paginas;
  ASSERT_EQ(do_outro.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(do_outro[i].id, outro.id + "-" + std::to_string(2500 - i));
  EXPECT_EQ(ids(armazenamento.buscar("eu", {"biologia"}, 100).cadernos), Ids{meu.id});
  EXPECT_EQ(ids(armazenamento.buscar("ninguem", {"fotossintese"}, 100).paginas), Ids{});

  // The same student's own pages do count: past the ranked share, the newest come first.
  auto muitas = armazenamento.criar_caderno("eu", {"Rascunhos", "", ""});
  paginas_em_massa(banco, muitas.id, "eu", 2500, "fotossíntese");
  auto achadas = armazenamento.buscar("eu", {"fotos"}, 100).paginas;
  ASSERT_EQ(achadas.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(achadas[i].id, muitas.id + "-" + std::to_string(2500 - i));
  // Rarer words of the same student are still ranked.
  EXPECT_EQ(ids(armazenamento.buscar("eu", {"fotossintese", "luz"}, 100).paginas), Ids{sobre->id});

  // A second start on the same database finds its schema current and its rows in place.
  ArmazenamentoPostgres de_novo(pool);
  EXPECT_EQ(ids(de_novo.buscar("eu", {"fotossintese", "luz"}, 100).paginas), Ids{sobre->id});
}

}  // namespace
}  // namespace lumaris::teste
