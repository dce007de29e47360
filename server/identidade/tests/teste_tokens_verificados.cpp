// The tokens already verified: found only for the very same token and only while it lives (its
// expiry, at most kVidaS), and never more of them than the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "identidade/tokens_verificados.h"

namespace lumaris::servidor::identidade {
namespace {

constexpr std::int64_t kAgora = 1'800'000'000;

TokensVerificados::Verificado de(const std::string& uid, std::int64_t exp) {
  return {{uid, uid + "@x.example", ""}, kAgora - 10, exp};
}

TEST(TokensVerificados, SoOMesmoTokenEnquantoVive) {
  TokensVerificados tokens;
  const std::string token = "cabecalho.carga.assinatura";
  tokens.guardar(token, de("ana", kAgora + 3600), kAgora);
  struct Caso {
    const char* nome;
    std::string token;
    std::int64_t agora;
    bool acha;
  };
  const std::vector<Caso> casos = {
      {"o mesmo", token, kAgora, true},
      {"outra assinatura", "cabecalho.carga.assinaturA", kAgora, false},
      {"um byte a mais", token + "x", kAgora, false},
      {"cortado", token.substr(0, token.size() - 1), kAgora, false},
      {"pouco antes do fim da vida", token, kAgora + TokensVerificados::kVidaS - 1, true},
      // The token lives an hour more, but is checked again after kVidaS.
      {"fim da vida", token, kAgora + TokensVerificados::kVidaS, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto achado = tokens.achar(caso.token, caso.agora);
    ASSERT_EQ(achado.has_value(), caso.acha);
    if (caso.acha) {
      EXPECT_EQ(achado->usuario.uid, "ana");
      EXPECT_EQ(achado->iat, kAgora - 10);
    }
  }

  // A token expiring before kVidaS is gone at its own expiry.
  tokens.guardar("curto", de("bia", kAgora + 20), kAgora);
  EXPECT_TRUE(tokens.achar("curto", kAgora + 19));
  EXPECT_FALSE(tokens.achar("curto", kAgora + 20));
}

TEST(TokensVerificados, CheioTiraOsVencidosOuTudo) {
  TokensVerificados tokens(3);
  tokens.guardar("t1", de("a", kAgora + 10), kAgora);
  tokens.guardar("t2", de("b", kAgora + 3600), kAgora);
  tokens.guardar("t3", de("c", kAgora + 3600), kAgora);
  // Full, and t1 has expired: only it goes.
  tokens.guardar("t4", de("d", kAgora + 3600), kAgora + 10);
  EXPECT_EQ(tokens.quantos(), 3u);
  EXPECT_FALSE(tokens.achar("t1", kAgora + 10));
  for (const char* t : {"t2", "t3", "t4"}) EXPECT_TRUE(tokens.achar(t, kAgora + 10)) << t;
  // Full and none expired: all go but the new one.
  tokens.guardar("t5", de("e", kAgora + 3600), kAgora + 10);
  EXPECT_EQ(tokens.quantos(), 1u);
  EXPECT_TRUE(tokens.achar("t5", kAgora + 10));

  TokensVerificados nenhum(0);
  nenhum.guardar("t1", de("a", kAgora + 3600), kAgora);
  EXPECT_FALSE(nenhum.achar("t1", kAgora));
}

TEST(TokensVerificados, MuitasThreadsAoMesmoTempo) {
  TokensVerificados tokens(64);
  std::atomic<bool> errado{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string uid = "u" + std::to_string((i * 7 + t) % 100);
        tokens.guardar("token-" + uid, de(uid, kAgora + 3600), kAgora);
        if (auto achado = tokens.achar("token-" + uid, kAgora); achado && achado->usuario.uid != uid)
          errado = true;
        if (tokens.quantos() > 64) errado = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(errado);
}

}  // namespace
}  // namespace lumaris::servidor::identidade
