// How long writing the page-list answer takes, against anchors measured in the same run: the
// same bytes copied into a fresh buffer (what serving a static file costs in this step) and the
// generic path (a JSON tree per page, then the escaping serializer). Then the whole step from a
// SQLite database: the rows copied into pages first, and written straight from the rows.
//   cmake --build build/bench --target lumaris-bench-lista && build/bench/bin/lumaris-bench-lista [pages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend/api.h"
#include "backend/armazenamento_cadernos_sqlite.h"
#include "backend/lista_json.h"

namespace {

using namespace lumaris::servidor;
using relogio = std::chrono::steady_clock;

// The median of several rounds, in microseconds per answer.
double mediana_us(const std::function<std::size_t()>& escrever) {
  constexpr int kRodadas = 15, kPorRodada = 20;
  std::vector<double> tempos;
  std::size_t total = 0;
  for (int r = 0; r < kRodadas; ++r) {
    const auto inicio = relogio::now();
    for (int i = 0; i < kPorRodada; ++i) total += escrever();
    tempos.push_back(std::chrono::duration<double, std::micro>(relogio::now() - inicio).count() / kPorRodada);
  }
  std::sort(tempos.begin(), tempos.end());
  // Keeps the work observable to the optimiser.
  if (total == 0) std::puts("");
  return tempos[tempos.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::vector<Pagina> paginas;
  // Text like a school page's (and like lumaris-semear-carga's): Portuguese, an accent every
  // dozen bytes or so, a line break, a quote and an emoji now and then.
  const std::vector<std::string> palavras = {"revolução", "fração",  "célula", "energia", "ação",   "clima",
                                             "verbo",     "equação", "átomo",  "mapa",    "poesia", "ética"};
  for (int i = 0; i < n; ++i) {
    const std::string numero = std::to_string(i);
    std::string conteudo = "Linha um\nLinha dois com \"aspas\" e 🎉\t";
    for (int j = 0; j < 30; ++j) conteudo += palavras[(i * 7 + j * 3) % palavras.size()] + " texto de apoio ";
    paginas.push_back({"p" + numero, "caderno-1", "Página \"" + numero + "\" — revisão",
                       i % 2 ? "tarefa" : "nota", i % 4 == 1, i % 2 ? "2026-03-10" : "", conteudo});
  }
  const std::string pronto = corpo_lista_paginas(paginas);

  const double copia = mediana_us([&] { return std::string(pronto).size(); });
  const double arvore = mediana_us([&] {
    auto lista = nlohmann::json::array();
    for (const auto& pagina : paginas) lista.push_back(json_pagina(pagina));
    nlohmann::json corpo = {{"paginas", lista}, {"sucesso", true}};
    return corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  });
  const double direto = mediana_us([&] { return corpo_lista_paginas(paginas).size(); });

  // The same pages in a database of their own.
  char modelo[] = "/tmp/lumaris-bench-lista-XXXXXX";
  if (!mkdtemp(modelo)) return 1;
  const std::filesystem::path pasta = modelo;
  double so_ler = 0, do_banco_copiando = 0, do_banco_direto = 0;
  {
    ArmazenamentoSqlite banco(pasta / "cadernos.db");
    const std::string caderno = banco.criar_caderno("aluno", {"Caderno", "", ""}).id;
    for (const auto& p : paginas)
      banco.criar_pagina("aluno", {caderno, p.titulo, p.tipo, p.data_entrega, p.conteudo});
    do_banco_copiando =
        mediana_us([&] { return corpo_lista_paginas(*banco.listar_paginas("aluno", caderno)).size(); });
    // What the engine alone costs: every row read, nothing written.
    struct SoLer final : LeitorPaginas {
      std::size_t bytes = 0;
      void comecar(std::size_t) override {}
      void pagina(const VistaPagina& p) override { bytes += p.conteudo.size() + p.titulo.size(); }
    };
    so_ler = mediana_us([&] {
      SoLer leitor;
      banco.ler_paginas("aluno", caderno, leitor);
      return leitor.bytes;
    });
    do_banco_direto = mediana_us([&] {
      EscritorListaPaginas escritor;
      banco.ler_paginas("aluno", caderno, escritor);
      return std::move(escritor).terminar().size();
    });
  }
  std::filesystem::remove_all(pasta);

  std::printf("paginas/listar, %d páginas (%zu bytes):\n", n, pronto.size());
  std::printf("  cópia dos mesmos bytes (âncora)   %9.1f µs\n", copia);
  std::printf("  árvore JSON + serializador        %9.1f µs  (%.1f× a âncora)\n", arvore, arvore / copia);
  std::printf(
      "  escrita direta                    %9.1f µs  (%.1f× a âncora, %.1f× mais rápida que a árvore)\n",
      direto, direto / copia, arvore / direto);
  std::printf("  do SQLite, só ler as linhas       %9.1f µs  (%.1f× a âncora)\n", so_ler, so_ler / copia);
  std::printf("  do SQLite, copiando em páginas    %9.1f µs  (%.1f× a âncora)\n", do_banco_copiando,
              do_banco_copiando / copia);
  std::printf("  do SQLite, direto das linhas      %9.1f µs  (%.1f× a âncora)\n", do_banco_direto,
              do_banco_direto / copia);
  return 0;
}
