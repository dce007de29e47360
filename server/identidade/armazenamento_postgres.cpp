#include <string>
#include <string_view>

#include "comum/migracoes.h"
#include "comum/postgres.h"
#include "identidade/armazenamento.h"
#include "identidade/armazenamento_sql.h"

namespace lumaris::servidor::identidade {

namespace {

// `contas_identidade`, not `contas`: the notebooks keep a `contas` table of their own, and
// on PostgreSQL both parts share one database.
constexpr Migracao kMigracoes[] = {
    {1, R"sql(
CREATE TABLE contas_identidade (
  uid VARCHAR(64) PRIMARY KEY,
  email VARCHAR(320) NOT NULL UNIQUE,
  nome TEXT NOT NULL,
  hash_senha TEXT NOT NULL,
  criada_em BIGINT NOT NULL,
  valido_desde BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE contas_google (
  sub VARCHAR(255) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas_identidade(uid) ON DELETE CASCADE
);
CREATE INDEX contas_google_uid ON contas_google(uid);
CREATE TABLE tokens_refresh (
  hash CHAR(64) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas_identidade(uid) ON DELETE CASCADE,
  auth_time BIGINT NOT NULL,
  usado_em BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX tokens_refresh_uid ON tokens_refresh(uid);
CREATE INDEX tokens_refresh_usado_em ON tokens_refresh(usado_em);
CREATE TABLE codigos_redefinicao (
  hash CHAR(64) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas_identidade(uid) ON DELETE CASCADE,
  expira_em BIGINT NOT NULL,
  usado INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX codigos_redefinicao_uid ON codigos_redefinicao(uid);
)sql"},
    {2, R"sql(
CREATE TABLE chaves_assinatura (
  geracao BIGINT PRIMARY KEY,
  kid VARCHAR(64) NOT NULL UNIQUE,
  privada_cifrada TEXT NOT NULL,
  publica TEXT NOT NULL,
  assina_de BIGINT NOT NULL,
  assina_ate BIGINT NOT NULL
);
CREATE TABLE falhas_entrada (
  limite VARCHAR(32) NOT NULL,
  chave VARCHAR(512) NOT NULL,
  falhas INTEGER NOT NULL,
  inicio BIGINT NOT NULL,
  PRIMARY KEY (limite, chave)
);
CREATE INDEX falhas_entrada_inicio ON falhas_entrada(limite, inicio);
)sql"},
};

// Connections lent from the server's pool, one per operation.
class MotorPostgres {
 public:
  explicit MotorPostgres(PoolPostgres& pool) : pool_(pool) {
    auto conexao = pool_.emprestar();
    migrar(*conexao, "identidade", kMigracoes);
  }

  class Sessao {
   public:
    explicit Sessao(MotorPostgres& motor) : conexao_(motor.pool_) {}
    ComandoPostgres preparar(std::string_view sql) { return conexao_->preparar(std::string(sql)); }
    // Read committed lets two transactions read the same "no such account" and both write;
    // this lock makes them take turns, as SQLite's BEGIN IMMEDIATE does. Other readers and
    // the writers of other tables go on.
    void serializar_contas() {
      conexao_->executar("LOCK TABLE contas_identidade IN SHARE ROW EXCLUSIVE MODE");
    }
    ConexaoPostgres& conexao() { return *conexao_; }

   private:
    PoolPostgres::Emprestimo conexao_;
  };

  class Transacao : public TransacaoPostgres {
   public:
    explicit Transacao(Sessao& sessao) : TransacaoPostgres(sessao.conexao()) {}
  };

 private:
  PoolPostgres& pool_;
};

}  // namespace

std::unique_ptr<ArmazenamentoIdentidade> abrir_armazenamento_postgres(PoolPostgres& pool) {
  return std::make_unique<ArmazenamentoIdentidadeSql<MotorPostgres>>(pool);
}

}  // namespace lumaris::servidor::identidade
