// The kept page-list answers: found only for the owner, notebook and version they were kept for,
// within a byte budget that pushes out the least recently used, and safe to use from many
// request threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/respostas_guardadas.h"

namespace lumaris::servidor {
namespace {

RespostasGuardadas::Corpo corpo(std::size_t bytes, char letra = 'x') {
  return std::make_shared<const std::string>(bytes, letra);
}

TEST(RespostasGuardadas, SoAchaODonoOCadernoEAVersaoGuardados) {
  RespostasGuardadas guardadas(1 << 20);
  auto resposta = corpo(100);
  guardadas.guardar("ana", "c1", 7, resposta);
  struct Caso {
    const char* dono;
    const char* caderno;
    std::int64_t versao;
    bool acha;
  };
  for (const auto& caso :
       {Caso{"ana", "c1", 7, true}, Caso{"bia", "c1", 7, false}, Caso{"ana", "c1", 6, false},
        Caso{"ana", "c1", 8, false}, Caso{"ana", "c2", 7, false}, Caso{"", "c1", 7, false}}) {
    SCOPED_TRACE(std::string(caso.dono) + " " + caso.caderno + " " + std::to_string(caso.versao));
    auto achada = guardadas.achar(caso.dono, caso.caderno, caso.versao);
    EXPECT_EQ(achada != nullptr, caso.acha);
    // The kept bytes themselves, not a copy.
    if (caso.acha) {
      EXPECT_EQ(achada.get(), resposta.get());
    }
  }
}

TEST(RespostasGuardadas, VersaoNovaSubstituiEAntigaNaoVolta) {
  RespostasGuardadas guardadas(1 << 20);
  guardadas.guardar("ana", "c1", 3, corpo(100, 'a'));
  const auto com_uma = guardadas.usados();
  guardadas.guardar("ana", "c1", 5, corpo(100, 'b'));
  EXPECT_EQ(guardadas.usados(), com_uma) << "the older version's bytes must go with it";
  EXPECT_EQ(guardadas.achar("ana", "c1", 3), nullptr);
  // A request that read the rows before the change and finishes last keeps nothing.
  guardadas.guardar("ana", "c1", 4, corpo(100, 'c'));
  guardadas.guardar("ana", "c1", 5, corpo(100, 'd'));
  auto achada = guardadas.achar("ana", "c1", 5);
  ASSERT_NE(achada, nullptr);
  EXPECT_EQ((*achada)[0], 'b');
  EXPECT_EQ(guardadas.achar("ana", "c1", 4), nullptr);

  guardadas.esquecer("c1");
  EXPECT_EQ(guardadas.achar("ana", "c1", 5), nullptr);
  EXPECT_EQ(guardadas.usados(), 0u);
}

TEST(RespostasGuardadas, OrcamentoTiraAMenosUsadaERecusaAsGrandesDemais) {
  // Eight answers of 9 000 bytes fit in 80 000 with what each entry costs beside them; a ninth
  // pushes out the one used longest ago.
  RespostasGuardadas guardadas(80'000);
  for (int i = 0; i < 8; ++i) guardadas.guardar("ana", "c" + std::to_string(i), 1, corpo(9'000));
  for (int i = 0; i < 8; ++i) ASSERT_NE(guardadas.achar("ana", "c" + std::to_string(i), 1), nullptr) << i;
  ASSERT_NE(guardadas.achar("ana", "c0", 1), nullptr);  // c1 is now the least recently used
  guardadas.guardar("ana", "c8", 1, corpo(9'000));
  EXPECT_EQ(guardadas.achar("ana", "c1", 1), nullptr);
  for (int i : {0, 2, 3, 4, 5, 6, 7, 8})
    EXPECT_NE(guardadas.achar("ana", "c" + std::to_string(i), 1), nullptr) << i;
  EXPECT_LE(guardadas.usados(), guardadas.orcamento());

  // More than an eighth of the budget is never kept, and pushes out nothing.
  const auto antes = guardadas.usados();
  guardadas.guardar("ana", "enorme", 1, corpo(10'001));
  EXPECT_EQ(guardadas.achar("ana", "enorme", 1), nullptr);
  EXPECT_EQ(guardadas.usados(), antes);

  RespostasGuardadas nenhuma(0);
  nenhuma.guardar("ana", "c0", 1, corpo(1));
  EXPECT_EQ(nenhuma.achar("ana", "c0", 1), nullptr);
}

// Request threads keep and look up answers at once; every answer found is the one of the
// notebook and version asked for, and the budget holds throughout.
TEST(RespostasGuardadas, MuitasThreadsAoMesmoTempo) {
  RespostasGuardadas guardadas(64 * 1024);
  std::atomic<bool> errado{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 sorte(static_cast<unsigned>(t));
      for (int i = 0; i < 3000; ++i) {
        const int numero = static_cast<int>(sorte() % 12);
        const std::string caderno = "c" + std::to_string(numero);
        const std::int64_t versao = sorte() % 4;
        // The bytes say whose answer they are.
        const std::string marca = caderno + "@" + std::to_string(versao) + ":";
        switch (sorte() % 3) {
          case 0:
            guardadas.guardar("ana", caderno, versao,
                              std::make_shared<const std::string>(marca + std::string(sorte() % 9000, 'x')));
            break;
          case 1:
            if (auto achada = guardadas.achar("ana", caderno, versao); achada && achada->rfind(marca, 0) != 0)
              errado = true;
            break;
          default:
            if (numero == 0) guardadas.esquecer(caderno);
            if (guardadas.usados() > guardadas.orcamento()) errado = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(errado);
  EXPECT_LE(guardadas.usados(), guardadas.orcamento());
}

}  // namespace
}  // namespace lumaris::servidor
