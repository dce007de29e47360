// How long writing the page-list answer takes, against anchors measured in the same run: the
// same bytes copied into a fresh buffer (what serving a static file costs in this step) and the
// generic path (a JSON tree per page, then the escaping serializer).
//   cmake --build build/bench --target lumaris-bench-lista && build/bench/bin/lumaris-bench-lista [pages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "backend/api.h"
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
  for (int i = 0; i < n; ++i) {
    const std::string numero = std::to_string(i);
    paginas.push_back({"p" + numero, "caderno-1", "Página \"" + numero + "\" — revisão",
                       i % 2 ? "tarefa" : "nota", i % 4 == 1, i % 2 ? "2026-03-10" : "",
                       "Linha um\nLinha dois com acentos: ação, lição, 🎉\t" + std::string(300, 'x')});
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

  std::printf("paginas/listar, %d páginas (%zu bytes):\n", n, pronto.size());
  std::printf("  cópia dos mesmos bytes (âncora)   %9.1f µs\n", copia);
  std::printf("  árvore JSON + serializador        %9.1f µs  (%.1f× a âncora)\n", arvore, arvore / copia);
  std::printf(
      "  escrita direta                    %9.1f µs  (%.1f× a âncora, %.1f× mais rápida que a árvore)\n",
      direto, direto / copia, arvore / direto);
  return 0;
}
