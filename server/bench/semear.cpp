// Fills one student's account with notebooks and pages for the load benchmark, writing
// straight through the storage interface (the same code the handlers use).
//   lumaris-semear-carga DATA_DIR UID [NOTEBOOKS] [PAGES]
// Prints the id of the first notebook, for the page-list benchmark.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "backend/armazenamento_cadernos_sqlite.h"

int main(int argc, char* argv[]) {
  using namespace lumaris::servidor;
  if (argc < 3) {
    std::cerr << "usage: lumaris-semear-carga DATA_DIR UID [NOTEBOOKS] [PAGES]\n";
    return 2;
  }
  const std::filesystem::path pasta = argv[1];
  const std::string uid = argv[2];
  const int total_cadernos = argc > 3 ? std::atoi(argv[3]) : 200;
  const int total_paginas = argc > 4 ? std::atoi(argv[4]) : 20000;
  if (total_cadernos <= 0 || total_paginas < 0) {
    std::cerr << "NOTEBOOKS must be positive and PAGES not negative\n";
    return 2;
  }

  const std::vector<std::string> materias = {"História", "Geografia", "Matemática", "Física", "Química",
                                             "Biologia", "Português", "Inglês",     "Artes",  "Filosofia"};
  const std::vector<std::string> palavras = {"revolução", "fração",  "célula", "energia", "ação",   "clima",
                                             "verbo",     "equação", "átomo",  "mapa",    "poesia", "ética"};
  ArmazenamentoSqlite armazenamento(pasta / "cadernos.db");
  auto inicio = std::chrono::steady_clock::now();
  std::vector<std::string> cadernos;
  for (int i = 0; i < total_cadernos; ++i) {
    const auto& materia = materias[i % materias.size()];
    cadernos.push_back(armazenamento
                           .criar_caderno(uid, {materia + " " + std::to_string(i + 1), materia,
                                                "Prof. " + std::to_string(i)})
                           .id);
  }
  for (int i = 0; i < total_paginas; ++i) {
    bool tarefa = i % 3 == 0;
    std::string conteudo;
    // Each page repeats four words of the list, so a common word is on about a third of the pages.
    for (int j = 0; j < 30; ++j) conteudo += palavras[(i * 7 + j * 3) % palavras.size()] + " texto de apoio ";
    // A rare word, on one page in 500, for the search that finds little.
    if (i % 500 == 0) conteudo += " fotossíntese";
    NovaPagina nova{cadernos[i % cadernos.size()],
                    "Página " + std::to_string(i) + " sobre " + palavras[i % palavras.size()],
                    tarefa ? "tarefa" : "nota", tarefa ? "2025-03-" + std::to_string(10 + i % 18) : "",
                    conteudo};
    if (!armazenamento.criar_pagina(uid, nova)) {
      std::cerr << "could not create a page\n";
      return 1;
    }
  }
  auto segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  std::cerr << "seeded " << total_cadernos << " notebooks and " << total_paginas << " pages in " << segundos
            << " s\n";
  std::cout << cadernos.front() << "\n";
  return 0;
}
