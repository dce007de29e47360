// How long the notebook PDF takes for a school year's notebook: 150 long accented pages, against
// the anchor of a one-page notebook rendered in the same run (the fixed cost: fonts, surface,
// qpdf). Prints the median of several renders of each and their ratio.
//
//   lumaris-bench-pdf [repeticoes]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "documentos/pdf_caderno.h"

namespace {

using lumaris::documentos::DocumentoCaderno;
using lumaris::documentos::GeradorPdf;
using lumaris::documentos::PaginaDocumento;

DocumentoCaderno caderno(int paginas) {
  DocumentoCaderno d{"História do Brasil", "Humanas", "Márcia", {}};
  std::string paragrafo;
  for (int i = 0; i < 12; ++i)
    paragrafo += "A abolição da escravatura não encerrou a exclusão, e a educação pública chegou tarde. ";
  for (int i = 1; i <= paginas; ++i)
    d.paginas.push_back(PaginaDocumento{"Aula " + std::to_string(i), i % 3 == 0, false, "05/03/2026",
                                        "2026-03-05", false, paragrafo + "\n- tópico um\n- tópico dois"});
  return d;
}

double mediana_ms(const GeradorPdf& gerador, const DocumentoCaderno& d, int repeticoes,
                  std::size_t& tamanho) {
  std::vector<double> tempos;
  for (int i = 0; i < repeticoes; ++i) {
    const auto inicio = std::chrono::steady_clock::now();
    tamanho = gerador.gerar(d).size();
    tempos.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count());
  }
  std::sort(tempos.begin(), tempos.end());
  return tempos[tempos.size() / 2];
}

long memoria_maxima_kb() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeticoes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const GeradorPdf gerador;
  std::size_t tamanho_ancora = 0, tamanho = 0;
  const double ancora = mediana_ms(gerador, caderno(1), repeticoes, tamanho_ancora);
  const long memoria_antes = memoria_maxima_kb();
  const double ano = mediana_ms(gerador, caderno(150), repeticoes, tamanho);
  // Renders share one font configuration: the peak should not climb with their number.
  mediana_ms(gerador, caderno(150), repeticoes, tamanho);
  const long memoria_depois = memoria_maxima_kb();
  std::printf("1 page (anchor): %.1f ms, %zu bytes\n", ancora, tamanho_ancora);
  std::printf("150 pages:       %.1f ms, %zu bytes (%.1fx the anchor; goal: about 1000 ms)\n", ano, tamanho,
              ano / ancora);
  std::printf("peak memory:     %ld KB after the 150-page renders, %ld KB after as many more\n",
              memoria_antes, memoria_depois);
}
