// The per-sender limits, counted in the database: one Carteiro on its own, and instances on one
// database (each with a connection or a pool of its own, as servers on several machines have)
// that must count against the same limits, also when they send at the same moment. With
// LUMARIS_TESTE_BANCO=postgresql the counts are in a fresh PostgreSQL database, otherwise in a
// SQLite file.
#include <gtest/gtest.h>

#include <lumaris_teste/postgres_local.h>
#include <lumaris_teste/servidor_local.h>
#include <lumaris_teste/servidor_smtp.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <thread>
#include <vector>

#include "comum/banco_dados.h"
#include "email/carteiro.h"
#include "email/contador_envios.h"

namespace lumaris::servidor::email {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

Mensagem mensagem() { return {"Ana", "aluno@gmail.test", "prof@escola.test", "Oi", "Olá"}; }
const Credenciais kCertas{"aluno@gmail.test", "abcdefghijklmnop"};

// One database, and as many instances on it as a test opens.
class ContadorEnviosTeste : public ::testing::Test {
 protected:
  std::unique_ptr<ContadorEnvios> abrir_instancia() {
    if (!banco_) return abrir_contador_sqlite(arquivo_);
    pools_.push_back(std::make_unique<PoolPostgres>(*banco_));
    return abrir_contador_postgres(*pools_.back());
  }

  // Every send row kept, of every sender.
  std::int64_t envios_guardados() {
    const std::string sql = "SELECT COUNT(*) FROM envios_email";
    if (banco_) {
      ConexaoPostgres conexao(*banco_);
      auto consulta = conexao.preparar(sql);
      consulta.proxima_linha();
      return consulta.inteiro(0);
    }
    BancoDados banco(arquivo_);
    auto consulta = banco.preparar(sql);
    consulta.proxima_linha();
    return consulta.inteiro(0);
  }

  ConfigSmtp config_smtp() const {
    ConfigSmtp config;
    config.host = "127.0.0.1";
    config.porta = smtp_.porta();
    config.arquivo_ca = smtp_.ca().string();
    return config;
  }

  teste::PastaTemporaria pasta_;
  const std::filesystem::path arquivo_ = pasta_.caminho() / "cadernos.db";
  const std::optional<ConfigPostgres> banco_ =
      teste::teste_em_postgres() ? std::optional(teste::banco_postgres_novo()) : std::nullopt;
  std::vector<std::unique_ptr<PoolPostgres>> pools_;
  teste::ServidorSmtp smtp_;
  std::chrono::system_clock::time_point agora_ = std::chrono::system_clock::now();
};

TEST_F(ContadorEnviosTeste, LimitesPorHoraEPorDiaDeCadaRemetente) {
  LimitesEnvio limites;
  limites.por_hora = 3;
  limites.por_dia = 5;
  Carteiro carteiro(config_smtp(), abrir_instancia(), limites, [&] { return agora_; });
  auto enviar = [&](const std::string& chave) {
    return carteiro.enviar(chave, kCertas, mensagem()).situacao;
  };

  for (int i = 0; i < 3; ++i) EXPECT_EQ(enviar("ana"), Situacao::enviado) << i;
  EXPECT_EQ(enviar("ana"), Situacao::limite);
  EXPECT_EQ(enviar("bia"), Situacao::enviado);  // each sender counts alone
  agora_ += minutes(61);
  EXPECT_EQ(enviar("ana"), Situacao::enviado);
  EXPECT_EQ(enviar("ana"), Situacao::enviado);
  EXPECT_EQ(enviar("ana"), Situacao::limite);  // five in the day
  agora_ += hours(23);
  EXPECT_EQ(enviar("ana"), Situacao::enviado);
  EXPECT_EQ(smtp_.recebidas().size(), 7u);
}

TEST_F(ContadorEnviosTeste, InstanciasNoMesmoBancoContamOsMesmosLimites) {
  LimitesEnvio limites;
  limites.por_hora = 3;
  limites.por_dia = 5;
  Carteiro a(config_smtp(), abrir_instancia(), limites, [&] { return agora_; });
  Carteiro b(config_smtp(), abrir_instancia(), limites, [&] { return agora_; });
  auto enviar = [&](Carteiro& c) { return c.enviar("ana", kCertas, mensagem()).situacao; };

  EXPECT_EQ(enviar(a), Situacao::enviado);
  EXPECT_EQ(enviar(b), Situacao::enviado);
  EXPECT_EQ(enviar(a), Situacao::enviado);
  EXPECT_EQ(enviar(b), Situacao::limite);
  EXPECT_EQ(enviar(a), Situacao::limite);
  agora_ += minutes(61);
  EXPECT_EQ(enviar(b), Situacao::enviado);
  EXPECT_EQ(enviar(a), Situacao::enviado);
  EXPECT_EQ(enviar(b), Situacao::limite);  // five in the day, counted by both
  EXPECT_EQ(smtp_.recebidas().size(), 5u);
}

TEST_F(ContadorEnviosTeste, EnviosAoMesmoTempoEmDuasInstanciasNaoPassamDoLimite) {
  constexpr int kPorInstancia = 8;
  std::vector<std::unique_ptr<ContadorEnvios>> instancias;
  instancias.push_back(abrir_instancia());
  instancias.push_back(abrir_instancia());
  // Several rounds, since one round may happen to take turns without the lock.
  for (int rodada = 0; rodada < 5; ++rodada) {
    const std::string chave = "aluno-" + std::to_string(rodada);
    std::atomic<int> contados{0};
    std::barrier largada(2 * kPorInstancia);
    std::vector<std::jthread> fios;
    for (auto& instancia : instancias)
      for (int i = 0; i < kPorInstancia; ++i)
        fios.emplace_back([&, contador = instancia.get()] {
          largada.arrive_and_wait();
          if (contador->contar(chave, agora_, 10, 50)) ++contados;
        });
    fios.clear();
    EXPECT_EQ(contados.load(), 10) << "round " << rodada;
  }
}

TEST_F(ContadorEnviosTeste, RecusaNaoContaEEnviosDeOntemSaoApagados) {
  auto instancia = abrir_instancia();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(instancia->contar("ana", agora_, 3, 50));
  // Refused sends leave nothing behind: an hour later the three slots are free again.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(instancia->contar("ana", agora_ + minutes(59), 3, 50));
  EXPECT_TRUE(instancia->contar("ana", agora_ + minutes(61), 3, 50));
  EXPECT_TRUE(instancia->contar("bia", agora_ + minutes(61), 3, 50));
  EXPECT_EQ(envios_guardados(), 5);

  // A day after the last of them, any send sweeps every sender's older sends away.
  EXPECT_TRUE(instancia->contar("caio", agora_ + hours(26), 3, 50));
  EXPECT_EQ(envios_guardados(), 1);
}

}  // namespace
}  // namespace lumaris::servidor::email
