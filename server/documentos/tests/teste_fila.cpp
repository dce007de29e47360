// The document queue: never more renders at once than workers, off the caller's thread, errors
// back to the caller, and a full queue refused at once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "documentos/fila_documentos.h"

namespace lumaris::teste {
namespace {

using documentos::FilaCheia;
using documentos::FilaDocumentos;

TEST(FilaDocumentos, LimitaQuantosTrabalhosCorremJuntos) {
  FilaDocumentos fila(2, 16);
  std::atomic<int> correndo{0}, maximo{0};
  std::latch todos_enfileirados(6);
  std::vector<std::thread> pedidos;
  std::atomic<int> na_linha_do_pedido{0};
  for (int i = 0; i < 6; ++i)
    pedidos.emplace_back([&] {
      const auto chamador = std::this_thread::get_id();
      todos_enfileirados.count_down();
      int resultado = fila.executar([&] {
        if (std::this_thread::get_id() == chamador) ++na_linha_do_pedido;
        int agora = ++correndo;
        for (int m = maximo; agora > m && !maximo.compare_exchange_weak(m, agora);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --correndo;
        return 7;
      });
      EXPECT_EQ(resultado, 7);
    });
  for (auto& t : pedidos) t.join();
  EXPECT_LE(maximo.load(), 2);
  EXPECT_GE(maximo.load(), 1);
  EXPECT_EQ(na_linha_do_pedido.load(), 0);
}

TEST(FilaDocumentos, DevolveAExcecaoERecusaQuandoCheia) {
  FilaDocumentos fila(1, 1);
  EXPECT_THROW(fila.executar([]() -> int { throw std::runtime_error("falhou"); }), std::runtime_error);

  // One job holds the only place: the next is refused at once, not left waiting.
  std::promise<void> soltar;
  auto solto = soltar.get_future().share();
  std::latch comecou(1);
  std::thread ocupante([&] {
    fila.executar([&] {
      comecou.count_down();
      solto.wait();
      return 0;
    });
  });
  comecou.wait();
  EXPECT_THROW(fila.executar([] { return 0; }), FilaCheia);
  soltar.set_value();
  ocupante.join();
}

TEST(FilaDocumentos, OLugarVoltaAntesDaResposta) {
  // One place: each job's answer in hand, the same caller's next job must find it free again.
  FilaDocumentos fila(1, 1);
  for (int i = 0; i < 500; ++i) {
    ASSERT_NO_THROW(fila.executar([i] { return i; })) << i;
    ASSERT_THROW(fila.executar([]() -> int { throw std::runtime_error("falhou"); }), std::runtime_error) << i;
  }
}

}  // namespace
}  // namespace lumaris::teste
