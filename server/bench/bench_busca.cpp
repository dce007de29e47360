// Search cost for a student with 100 000 of the 200 000 pages, against the same SQL run
// directly with SQLite on a copy of the database, both in this run: a mix of common words, a
// rare word and hostile terms, p50 and p99 of each.
//   cmake --build build/medir --target lumaris-bench-busca && build/medir/bin/lumaris-bench-busca [FOLDER]
// Without FOLDER the database is built in a temporary folder and removed at the end; with it,
// a database already there is used again (building one takes about a minute).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/armazenamento_cadernos_sqlite.h"
#include "comum/banco_dados.h"
#include "comum/erros.h"

namespace {

using namespace lumaris::servidor;
namespace fs = std::filesystem;
using relogio = std::chrono::steady_clock;
using Palavras = std::vector<std::string>;

constexpr int kPaginasPorAluno = 100000;
constexpr int kCadernosPorAluno = 200;
const char* const kAluno = "aluno-medido";
const char* const kOutro = "outro-aluno";
const Palavras kVocabulario = {"revolução", "fração",  "célula", "energia", "ação",   "clima",
                               "verbo",     "equação", "átomo",  "mapa",    "poesia", "ética"};

// The seeding of server/bench/semear.cpp (four words of the list per page, so that a common
// word is on about a third of the pages, and a rare word on one in 500), for two students
// whose pages alternate (and one more word, below), written in one transaction through the storage's own
// triggers.
void semear(const fs::path& arquivo) {
  const auto inicio = relogio::now();
  ArmazenamentoSqlite armazenamento(arquivo);
  std::vector<std::string> cadernos[2];
  const char* donos[2] = {kAluno, kOutro};
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kCadernosPorAluno; ++i)
      cadernos[d].push_back(
          armazenamento.criar_caderno(donos[d], {"Caderno " + std::to_string(i), "Matéria", ""}).id);
  BancoDados banco(arquivo);
  Transacao transacao(banco);
  auto inserir = banco.preparar(
      "INSERT INTO paginas (id, caderno_id, titulo, tipo, conteudo) VALUES (?, ?, ?, 'nota', ?)");
  for (int i = 0; i < kPaginasPorAluno; ++i) {
    std::string conteudo;
    for (int j = 0; j < 30; ++j)
      conteudo += kVocabulario[(i * 7 + j * 3) % kVocabulario.size()] + " texto de apoio ";
    if (i % 500 == 0) conteudo += " fotossíntese";
    const std::string titulo =
        "Página " + std::to_string(i) + " sobre " + kVocabulario[i % kVocabulario.size()];
    for (int d = 0; d < 2; ++d) {
      inserir.reiniciar();
      inserir
          .com(std::to_string(d) + "-" + std::to_string(i), cadernos[d][i % kCadernosPorAluno], titulo,
               conteudo)
          .executar();
    }
  }
  transacao.confirmar();
  std::printf("database built: 2 students, %d pages, %.0f s\n", 2 * kPaginasPorAluno,
              std::chrono::duration<double>(relogio::now() - inicio).count());
}

// What the storage runs for one term, written out as plain SQL on its own connection: the
// count of the student's matches (up to the ranked share), then the page rows, ranked or
// newest first.
class SqlDireto {
 public:
  explicit SqlDireto(const fs::path& arquivo) {
    if (sqlite3_open_v2(arquivo.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open the copy");
    num_ = inteiro("SELECT num FROM donos WHERE uid = '" + std::string(kAluno) + "'");
  }
  ~SqlDireto() { sqlite3_close(db_); }

  std::size_t buscar(const std::string& expressao) {
    return tabela("cadernos_fts",
                  "c.id, c.nome, c.materia, c.professor, "
                  "(SELECT COUNT(*) FROM paginas p WHERE p.caderno_id = c.id), "
                  "(SELECT COUNT(*) FROM paginas p WHERE p.caderno_id = c.id AND p.tipo = 'tarefa' AND "
                  "p.concluida = 0) FROM cadernos c WHERE c.seq = (f.r & 1099511627775)",
                  expressao) +
           tabela("paginas_fts",
                  "p.id, p.caderno_id, p.titulo, p.tipo, p.concluida, p.data_entrega, p.conteudo "
                  "FROM paginas p JOIN cadernos c ON c.id = p.caderno_id WHERE p.seq = (f.r & 1099511627775)",
                  expressao);
  }

 private:
  // `linhas` reads the rows of the entries found, joined to `f`, the found rowids.
  std::size_t tabela(const std::string& indice, const std::string& linhas, const std::string& expressao) {
    const std::int64_t inicio = num_ << 40, fim = (num_ + 1) << 40;
    const std::string filtro =
        " FROM " + indice + " WHERE " + indice + " MATCH ?1 AND rowid >= ?2 AND rowid < ?3";
    const auto total = executar("SELECT COUNT(*) FROM (SELECT 1" + filtro + " LIMIT 2001)", expressao, inicio,
                                fim, [&](sqlite3_stmt* s) { return sqlite3_column_int64(s, 0); });
    if (total == 0) return 0;
    std::size_t lidas = 0;
    executar("SELECT " + linhas.substr(0, linhas.find(" FROM ")) + " FROM (SELECT rowid AS r" + filtro +
                 (total > 2000 ? " ORDER BY rowid DESC" : " ORDER BY rank") + " LIMIT 100) f, " +
                 linhas.substr(linhas.find(" FROM ") + 6) + " AND c.dono = '" + kAluno + "'",
             expressao, inicio, fim, [&](sqlite3_stmt* s) {
               for (int c = 0; c < sqlite3_column_count(s); ++c) sqlite3_column_text(s, c);
               return static_cast<std::int64_t>(++lidas);
             });
    return lidas;
  }

  std::int64_t inteiro(const std::string& sql) {
    return executar(sql, "", 0, 0, [](sqlite3_stmt* s) { return sqlite3_column_int64(s, 0); });
  }
  std::int64_t executar(const std::string& sql, const std::string& expressao, std::int64_t inicio,
                        std::int64_t fim, const std::function<std::int64_t(sqlite3_stmt*)>& linha) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    if (sqlite3_bind_parameter_count(s) > 0) {
      sqlite3_bind_text(s, 1, expressao.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 2, inicio);
      sqlite3_bind_int64(s, 3, fim);
    }
    std::int64_t valor = 0;
    while (sqlite3_step(s) == SQLITE_ROW) valor = linha(s);
    sqlite3_finalize(s);
    return valor;
  }

  sqlite3* db_ = nullptr;
  std::int64_t num_ = 0;
};

// The words as the storage writes them for the index: each a quoted string, a prefix from
// three letters.
std::string expressao(const Palavras& palavras) {
  std::string texto;
  for (const auto& p : palavras) {
    std::size_t letras = 0;
    for (unsigned char c : p) letras += (c & 0xC0) != 0x80;
    texto += (texto.empty() ? "\"" : " \"") + p + (letras >= 3 ? "\"*" : "\"");
  }
  return texto;
}

struct Termo {
  std::string nome;
  Palavras palavras;
};

struct Figuras {
  double p50, p99;
};

Figuras figuras(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto em = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {em(0.50), em(0.99)};
}

// Runs each term `vezes` times, alternating the two sides so that the machine's noise falls on
// both alike; returns the milliseconds of each side.
std::pair<std::vector<double>, std::vector<double>> medir(const std::vector<Termo>& termos, int vezes,
                                                          ArmazenamentoSqlite& armazenamento,
                                                          SqlDireto& direto) {
  std::vector<double> nosso, ancora;
  auto tempo = [](const std::function<void()>& f) {
    const auto inicio = relogio::now();
    f();
    return std::chrono::duration<double, std::milli>(relogio::now() - inicio).count();
  };
  for (int v = 0; v < vezes; ++v)
    for (const auto& termo : termos) {
      nosso.push_back(tempo([&] {
        try {
          armazenamento.buscar(kAluno, termo.palavras, 100);
        } catch (const ErroTempoEsgotado&) {
          std::printf("  (%s: stopped by the time budget)\n", termo.nome.c_str());
        }
      }));
      ancora.push_back(tempo([&] { direto.buscar(expressao(termo.palavras)); }));
    }
  return {nosso, ancora};
}

void linha(const std::string& nome, const std::vector<double>& nosso, const std::vector<double>& ancora) {
  const auto n = figuras(nosso), a = figuras(ancora);
  std::printf("  %-34s p50 %7.2f ms  p99 %7.2f ms   raw SQL p50 %7.2f  p99 %7.2f   ratio p50 %.2f\n",
              nome.c_str(), n.p50, n.p99, a.p50, a.p99, n.p50 / a.p50);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path pasta;
  bool temporaria = argc < 2;
  if (temporaria) {
    std::string modelo = (fs::temp_directory_path() / "lumaris-busca-XXXXXX").string();
    if (!mkdtemp(modelo.data())) return 1;
    pasta = modelo;
  } else {
    pasta = argv[1];
    fs::create_directories(pasta);
  }
  const auto arquivo = pasta / "cadernos.db";
  const auto copia = pasta / "copia.db";
  try {
    if (!fs::exists(arquivo)) semear(arquivo);
    {
      ArmazenamentoSqlite aberto(arquivo);  // an older database is brought up to date first
      BancoDados banco(arquivo);
      banco.executar("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    fs::copy_file(arquivo, copia, fs::copy_options::overwrite_existing);
    ArmazenamentoSqlite armazenamento(arquivo);
    SqlDireto direto(copia);

    std::vector<Termo> comuns;
    for (const auto& palavra : kVocabulario) comuns.push_back({palavra, {palavra}});
    for (const char* parte : {"ener", "revol", "cél", "equa"}) comuns.push_back({parte, {parte}});
    comuns.push_back({"energia texto", {"energia", "texto"}});
    comuns.push_back({"célula apoio", {"célula", "apoio"}});
    const std::vector<Termo> rara = {{"fotossíntese", {"fotossíntese"}}};
    const std::vector<Termo> hostis = {
        {"de (every page, 30 times)", {"de"}},
        {"tex (prefix of a word on every page)", {"tex"}},
        {"8 common prefixes", {"tex", "apo", "sob", "pag", "ene", "fra", "cél", "rev"}},
        {"8 words on a third of the pages",
         {"texto", "de", "apoio", "sobre", "página", "revolução", "energia", "verbo"}},
        {"8 single letters", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"8 x 64 letters", Palavras(8, std::string(64, 'a'))},
        {"9-letter word (revolucao)", {"revolucao"}},
        {"common words that never meet", {"energia", "fração", "texto", "apoio"}},
        {"rare here, on all the other's pages", {"cloroplasto"}},
    };

    // One round first, so that both sides start with the pages in the cache.
    medir(comuns, 1, armazenamento, direto);
    std::printf(
        "search, %d of %d pages belong to the student (p50/p99 in ms; anchor: the same SQL run\n"
        "directly with SQLite on a copy of the database, alternating with each search):\n",
        kPaginasPorAluno, 2 * kPaginasPorAluno);
    auto [nosso, ancora] = medir(comuns, 15, armazenamento, direto);
    linha("common words (" + std::to_string(comuns.size()) + " terms, mixed)", nosso, ancora);
    auto [nosso_raro, ancora_raro] = medir(rara, 60, armazenamento, direto);
    linha("rare word (fotossíntese)", nosso_raro, ancora_raro);
    double pior = 0;
    std::string qual;
    for (const auto& termo : hostis) {
      auto [n, a] = medir({termo}, 15, armazenamento, direto);
      linha(termo.nome, n, a);
      if (figuras(n).p50 > pior) pior = figuras(n).p50, qual = termo.nome;
    }
    std::printf("worst hostile term: %s, p50 %.2f ms\n", qual.c_str(), pior);
    std::printf("goals: common p50 <= 20 ms and p99 <= 60 ms; rare <= 1.5x raw SQL; worst term < 50 ms\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    if (temporaria) fs::remove_all(pasta);
    return 1;
  }
  for (const char* fim : {"", "-wal", "-shm"}) fs::remove(copia.string() + fim);
  if (temporaria) fs::remove_all(pasta);
  return 0;
}
