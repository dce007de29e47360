#include "email/contador_envios.h"

#include <cstdint>
#include <mutex>
#include <string_view>

#include "comum/banco_dados.h"
#include "comum/migracoes.h"
#include "comum/postgres.h"

namespace lumaris::servidor::email {

namespace {

constexpr std::int64_t kHoraS = 3600;
constexpr std::int64_t kDiaS = 24 * kHoraS;

// One row per counted send; a sender has at most a day's limit of them at a time.
constexpr Migracao kMigracoes[] = {{1, R"sql(
CREATE TABLE envios_email (
  chave TEXT NOT NULL,
  instante BIGINT NOT NULL
);
CREATE INDEX envios_email_chave ON envios_email(chave, instante);
CREATE INDEX envios_email_instante ON envios_email(instante);
)sql"}};

// The statements, with $n parameters, as both engines run them.
constexpr std::string_view kApagarVelhos = "DELETE FROM envios_email WHERE instante <= $1";
constexpr std::string_view kContar =
    "SELECT COUNT(*), COUNT(CASE WHEN instante > $2 THEN 1 END) FROM envios_email "
    "WHERE chave = $1 AND instante > $3";
constexpr std::string_view kGuardar = "INSERT INTO envios_email (chave, instante) VALUES ($1, $2)";

// The same steps on either engine. `preparar` makes a statement; `abrir` begins a transaction
// in which the counts of `chave` cannot change under us until it commits.
template <typename Preparar, typename Abrir>
bool contar_em(Preparar preparar, Abrir abrir, const std::string& chave,
               std::chrono::system_clock::time_point instante, int por_hora, int por_dia) {
  const std::int64_t agora =
      std::chrono::duration_cast<std::chrono::seconds>(instante.time_since_epoch()).count();
  // Before the transaction, which then holds no lock but the sender's own.
  preparar(kApagarVelhos).com(agora - kDiaS).executar();
  auto transacao = abrir();
  {
    auto contagem = preparar(kContar);
    contagem.com(chave, agora - kHoraS, agora - kDiaS).proxima_linha();
    if (contagem.inteiro(0) >= por_dia || contagem.inteiro(1) >= por_hora) return false;
  }
  preparar(kGuardar).com(chave, agora).executar();
  transacao->confirmar();
  return true;
}

// BEGIN IMMEDIATE makes every writer of the file wait its turn, in this process or another.
class ContadorSqlite final : public ContadorEnvios {
 public:
  explicit ContadorSqlite(const std::filesystem::path& arquivo) : banco_(arquivo) {
    migrar(banco_, "email", kMigracoes);
  }

  bool contar(const std::string& chave, std::chrono::system_clock::time_point agora, int por_hora,
              int por_dia) override {
    std::lock_guard trava(mutex_);
    return contar_em([this](std::string_view sql) { return banco_.preparar(placeholders_sqlite(sql)); },
                     [this] { return std::make_unique<Transacao>(banco_); }, chave, agora, por_hora, por_dia);
  }

 private:
  std::mutex mutex_;
  BancoDados banco_;
};

// Read committed lets two transactions count the same rows; a lock per sender, held until the
// commit, makes the sends of one sender take turns while other senders go on.
class ContadorPostgres final : public ContadorEnvios {
 public:
  explicit ContadorPostgres(PoolPostgres& pool) : pool_(pool) {
    auto conexao = pool_.emprestar();
    migrar(*conexao, "email", kMigracoes);
  }

  bool contar(const std::string& chave, std::chrono::system_clock::time_point agora, int por_hora,
              int por_dia) override {
    auto conexao = pool_.emprestar();
    return contar_em([&](std::string_view sql) { return conexao->preparar(std::string(sql)); },
                     [&] {
                       auto transacao = std::make_unique<TransacaoPostgres>(*conexao);
                       // The two-number keys never meet the one-number key the migrations lock.
                       conexao->preparar("SELECT pg_advisory_xact_lock($1, hashtext($2))")
                           .com(kTravaEnvios, chave)
                           .executar();
                       return transacao;
                     },
                     chave, agora, por_hora, por_dia);
  }

 private:
  static constexpr int kTravaEnvios = 7413;
  PoolPostgres& pool_;
};

}  // namespace

std::unique_ptr<ContadorEnvios> abrir_contador_sqlite(const std::filesystem::path& arquivo) {
  return std::make_unique<ContadorSqlite>(arquivo);
}

std::unique_ptr<ContadorEnvios> abrir_contador_postgres(PoolPostgres& pool) {
  return std::make_unique<ContadorPostgres>(pool);
}

}  // namespace lumaris::servidor::email
