// The request log's writer thread: every line out, whole and in order, also when its buffer
// fills faster than the reader empties it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/registro_linhas.h"

namespace lumaris::servidor {
namespace {

TEST(RegistroLinhasTeste, TodasAsLinhasSaemInteirasENaOrdemDeCadaThread) {
  int canal[2];
  ASSERT_EQ(pipe(canal), 0);
  std::string lido;
  std::thread leitor([&] {
    char bloco[4096];
    for (ssize_t n; (n = read(canal[0], bloco, sizeof bloco)) > 0;)
      lido.append(bloco, static_cast<std::size_t>(n));
  });
  constexpr int kThreads = 8, kLinhas = 500;
  {
    // A buffer of 64 bytes: writers keep meeting it full while the thread writes.
    RegistroLinhas registro(canal[1], 64);
    std::vector<std::thread> escritores;
    for (int t = 0; t < kThreads; ++t)
      escritores.emplace_back([&, t] {
        for (int i = 0; i < kLinhas; ++i)
          registro.escrever("GET /t" + std::to_string(t) + " " + std::to_string(i) + " ms\n");
      });
    for (auto& e : escritores) e.join();
  }
  close(canal[1]);
  leitor.join();
  close(canal[0]);

  std::map<int, int> proxima;
  std::istringstream linhas(lido);
  int total = 0;
  for (std::string linha; std::getline(linhas, linha); ++total) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(linha.c_str(), "GET /t%d %d ms", &t, &i), 2) << linha;
    EXPECT_EQ(i, proxima[t]++) << linha;
  }
  EXPECT_EQ(total, kThreads * kLinhas);
}

}  // namespace
}  // namespace lumaris::servidor
