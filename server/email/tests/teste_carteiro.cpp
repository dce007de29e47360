// The mail room: the per-sender limits, and a slow mail server that fills every session.
#include <gtest/gtest.h>

#include <lumaris_teste/servidor_smtp.h>

#include "email/carteiro.h"

namespace lumaris::servidor::email {
namespace {

Mensagem mensagem() { return {"Ana", "aluno@gmail.test", "prof@escola.test", "Oi", "Olá"}; }
const Credenciais kCertas{"aluno@gmail.test", "abcdefghijklmnop"};

TEST(Carteiro, LimitesPorHoraEPorDiaDeCadaRemetente) {
  teste::ServidorSmtp servidor;
  ConfigSmtp config;
  config.host = "127.0.0.1";
  config.porta = servidor.porta();
  config.arquivo_ca = servidor.ca().string();
  LimitesEnvio limites;
  limites.por_hora = 3;
  limites.por_dia = 5;
  auto agora = std::chrono::system_clock::now();
  Carteiro carteiro(config, limites, [&] { return agora; });
  auto enviar = [&](const std::string& chave) {
    return carteiro.enviar(chave, kCertas, mensagem()).situacao;
  };

  for (int i = 0; i < 3; ++i) EXPECT_EQ(enviar("ana"), Situacao::enviado) << i;
  EXPECT_EQ(enviar("ana"), Situacao::limite);
  EXPECT_EQ(enviar("bia"), Situacao::enviado);  // each sender counts alone
  agora += std::chrono::minutes(61);
  EXPECT_EQ(enviar("ana"), Situacao::enviado);
  EXPECT_EQ(enviar("ana"), Situacao::enviado);
  EXPECT_EQ(enviar("ana"), Situacao::limite);  // five in the day
  agora += std::chrono::hours(23);
  EXPECT_EQ(enviar("ana"), Situacao::enviado);
  EXPECT_EQ(servidor.recebidas().size(), 7u);
}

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
  Carteiro carteiro(config, limites);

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
