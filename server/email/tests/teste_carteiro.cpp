// The mail room: a slow mail server fills every session, and the callers are answered at once.
// (The per-sender limits: teste_contador_envios.cpp, on both engines.)
#include <gtest/gtest.h>

#include <lumaris_teste/servidor_local.h>
#include <lumaris_teste/servidor_smtp.h>

#include "email/carteiro.h"

namespace lumaris::servidor::email {
namespace {

Mensagem mensagem() { return {"Ana", "aluno@gmail.test", "prof@escola.test", "Oi", "Olá"}; }
const Credenciais kCertas{"aluno@gmail.test", "abcdefghijklmnop"};

TEST(Carteiro, ServidorLentoOcupaAsSessoesENaoOChamador) {
  teste::ServidorMudo mudo;
  ConfigSmtp config;
  config.host = "127.0.0.1";
  config.porta = mudo.porta();
  config.prazo_total = std::chrono::seconds(2);
  LimitesEnvio limites;
  limites.trabalhadores = 1;
  limites.fila_maxima = 1;
  limites.espera_na_fila = std::chrono::seconds(1);
  teste::PastaTemporaria pasta;
  Carteiro carteiro(config, abrir_contador_sqlite(pasta.caminho() / "envios.db"), limites);

  auto primeiro = std::async(std::launch::async, [&] { return carteiro.enviar("a", kCertas, mensagem()); });
  // Let the only session take the first send before the second queues behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto segundo = std::async(std::launch::async, [&] { return carteiro.enviar("b", kCertas, mensagem()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto antes = std::chrono::steady_clock::now();
  EXPECT_EQ(carteiro.enviar("c", kCertas, mensagem()).situacao, Situacao::ocupado);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(500));

  auto r1 = primeiro.get();
  EXPECT_EQ(r1.situacao, Situacao::falhou);
  EXPECT_EQ(r1.envio.falha, Falha::sem_resposta);
  // Waited longer than it may: given up unsent rather than delivered after the student was told.
  EXPECT_EQ(segundo.get().situacao, Situacao::ocupado);
}

}  // namespace
}  // namespace lumaris::servidor::email
