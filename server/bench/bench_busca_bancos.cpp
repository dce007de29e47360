// The search on PostgreSQL against the search on SQLite, same data and same terms, in one run:
// two students with kPaginas pages each (four words of a small vocabulary per page, so that a
// common word is on about a third of them, and a rare word on one in 500), seeded through the
// storage interface into both engines; then the median and p99 of each term on each engine.
//   server/bench/busca_bancos.sh   (starts a throw-away PostgreSQL cluster, builds, runs)
// Needs LUMARIS_POSTGRES_DIR: a folder as tools/testes/postgres.sh leaves it (url, senha).
#include <lumaris_teste/postgres_local.h>
#include <lumaris_teste/servidor_local.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backend/api.h"
#include "backend/armazenamento_cadernos_postgres.h"
#include "backend/armazenamento_cadernos_sqlite.h"

namespace {

using namespace lumaris::servidor;
using relogio = std::chrono::steady_clock;

constexpr int kPaginas = 20000;
constexpr int kCadernos = 100;
constexpr int kRepeticoes = 40;
const char* const kAluno = "aluno-medido";
const char* const kOutro = "outro-aluno";
const std::vector<std::string> kVocabulario = {"revolução", "fração", "célula", "energia",
                                               "ação",      "clima",  "verbo",  "equação",
                                               "átomo",     "mapa",   "poesia", "ética"};

double segundos(relogio::duration d) { return std::chrono::duration<double>(d).count(); }

double semear(Armazenamento& armazenamento) {
  const auto inicio = relogio::now();
  std::vector<std::string> cadernos[2];
  const char* donos[2] = {kAluno, kOutro};
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kCadernos; ++i)
      cadernos[d].push_back(
          armazenamento.criar_caderno(donos[d], {"Caderno " + std::to_string(i), "Matéria", "Márcia"}).id);
  for (int i = 0; i < kPaginas; ++i) {
    std::string conteudo;
    for (int j = 0; j < 30; ++j)
      conteudo += kVocabulario[(i * 7 + j * 3) % kVocabulario.size()] + " texto de apoio ";
    if (i % 500 == 0) conteudo += " fotossíntese";
    const std::string titulo =
        "Página " + std::to_string(i) + " sobre " + kVocabulario[i % kVocabulario.size()];
    for (int d = 0; d < 2; ++d)
      armazenamento.criar_pagina(donos[d], {cadernos[d][i % kCadernos], titulo, "nota", "", conteudo});
  }
  return segundos(relogio::now() - inicio);
}

struct Medida {
  double p50_ms;
  double p99_ms;
  std::size_t achados;
};

Medida medir(Armazenamento& armazenamento, const std::string& termo) {
  const auto palavras = palavras_da_busca(termo);
  std::vector<double> tempos;
  std::size_t achados = 0;
  for (int i = 0; i < kRepeticoes; ++i) {
    const auto inicio = relogio::now();
    auto resultado = armazenamento.buscar(kAluno, palavras, 100);
    tempos.push_back(1000 * segundos(relogio::now() - inicio));
    achados = resultado.cadernos.size() + resultado.paginas.size();
  }
  std::sort(tempos.begin(), tempos.end());
  return {tempos[tempos.size() / 2], tempos[tempos.size() * 99 / 100], achados};
}

}  // namespace

int main() {
  try {
    lumaris::teste::PastaTemporaria pasta;
    ArmazenamentoSqlite sqlite(pasta.caminho() / "cadernos.db");
    auto config = lumaris::teste::banco_postgres_novo();
    config.conexoes = 2;
    PoolPostgres pool(config);
    ArmazenamentoPostgres postgres(pool);
    std::printf("seeding 2 students x %d pages: SQLite %.0f s, PostgreSQL %.0f s\n", kPaginas, semear(sqlite),
                semear(postgres));
    {
      // What autovacuum does on a live database: fresh statistics, and the GIN indexes' pending
      // entries (fast inserts) merged into the index proper.
      auto banco = pool.emprestar();
      banco->executar("VACUUM ANALYZE");
    }
    const char* termos[] = {"energia", "fotossintese", "revolucao fracao", "pagina 1234",
                            "ac",      "xyzzy",        "marcia",           "atomo etica verbo clima"};
    std::printf("%-26s %10s %10s %10s %10s %8s %7s\n", "term", "SQLite p50", "p99", "PG p50", "p99",
                "PG/SQLite", "found");
    for (const char* termo : termos) {
      auto s = medir(sqlite, termo);
      auto p = medir(postgres, termo);
      std::printf("%-26s %8.2fms %8.2fms %8.2fms %8.2fms %8.1fx %3zu/%zu\n", termo, s.p50_ms, s.p99_ms,
                  p.p50_ms, p.p99_ms, p.p50_ms / std::max(s.p50_ms, 0.001), s.achados, p.achados);
    }
    return 0;
  } catch (const std::exception& erro) {
    std::fprintf(stderr, "lumaris-bench-busca-bancos: %s\n", erro.what());
    return 1;
  }
}
