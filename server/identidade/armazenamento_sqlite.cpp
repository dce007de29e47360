#include <mutex>
#include <string_view>

#include "comum/banco_dados.h"
#include "comum/migracoes.h"
#include "identidade/armazenamento.h"
#include "identidade/armazenamento_sql.h"

namespace lumaris::servidor::identidade {

namespace {

// Databases made before the schema was numbered already hold migration 1's tables, some
// without their later columns (MotorSqlite adds those). `contas_identidade`, not `contas`:
// on PostgreSQL the identity shares one database with the notebooks, which have a `contas`.
constexpr Migracao kMigracoes[] = {
    {1, R"sql(
CREATE TABLE IF NOT EXISTS contas (
  uid VARCHAR(64) PRIMARY KEY,
  email VARCHAR(320) NOT NULL UNIQUE,
  nome TEXT NOT NULL,
  hash_senha TEXT NOT NULL,
  criada_em BIGINT NOT NULL,
  valido_desde BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS contas_google (
  sub VARCHAR(255) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS tokens_refresh (
  hash CHAR(64) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE,
  auth_time BIGINT NOT NULL,
  usado_em BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS tokens_refresh_uid ON tokens_refresh(uid);
CREATE TABLE IF NOT EXISTS codigos_redefinicao (
  hash CHAR(64) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE,
  expira_em BIGINT NOT NULL,
  usado INTEGER NOT NULL DEFAULT 0
);
)sql"},
    // The references of the other tables follow the renamed one.
    {2, R"sql(
ALTER TABLE contas RENAME TO contas_identidade;
CREATE TABLE IF NOT EXISTS chaves_assinatura (
  geracao BIGINT PRIMARY KEY,
  kid VARCHAR(64) NOT NULL UNIQUE,
  privada_cifrada TEXT NOT NULL,
  publica TEXT NOT NULL,
  assina_de BIGINT NOT NULL,
  assina_ate BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS falhas_entrada (
  limite VARCHAR(32) NOT NULL,
  chave VARCHAR(512) NOT NULL,
  falhas INTEGER NOT NULL,
  inicio BIGINT NOT NULL,
  PRIMARY KEY (limite, chave)
);
CREATE INDEX IF NOT EXISTS falhas_entrada_inicio ON falhas_entrada(limite, inicio);
)sql"},
};

// One connection, and operations on it take turns between threads.
class MotorSqlite {
 public:
  explicit MotorSqlite(const std::filesystem::path& arquivo) : banco_(arquivo) {
    migrar(banco_, "identidade", kMigracoes);
    // In one transaction, so that two servers starting at once on one folder take turns.
    lumaris::servidor::Transacao t(banco_);
    // Databases made before tokens could be revoked lack the column; 0 revokes nothing.
    adicionar_coluna("contas_identidade", "valido_desde BIGINT NOT NULL DEFAULT 0");
    // Refresh tokens of older databases count as used when the column arrives.
    if (adicionar_coluna("tokens_refresh", "usado_em BIGINT NOT NULL DEFAULT 0"))
      banco_.executar("UPDATE tokens_refresh SET usado_em = CAST(strftime('%s', 'now') AS INTEGER)");
    t.confirmar();
  }

  class Sessao {
   public:
    explicit Sessao(MotorSqlite& motor) : trava_(motor.mutex_), banco_(motor.banco_) {}
    Comando preparar(std::string_view sql) { return banco_.preparar(placeholders_sqlite(sql)); }
    // BEGIN IMMEDIATE already makes writers take turns.
    void serializar_contas() {}
    BancoDados& banco() { return banco_; }

   private:
    std::lock_guard<std::mutex> trava_;
    BancoDados& banco_;
  };

  class Transacao : public lumaris::servidor::Transacao {
   public:
    explicit Transacao(Sessao& sessao) : lumaris::servidor::Transacao(sessao.banco()) {}
  };

 private:
  // True when the column was missing and is now there.
  bool adicionar_coluna(const std::string& tabela, const std::string& definicao) {
    const std::string nome = definicao.substr(0, definicao.find(' '));
    try {
      banco_.preparar("SELECT " + nome + " FROM " + tabela + " LIMIT 0");
      return false;
    } catch (const ErroBanco&) {
      banco_.executar("ALTER TABLE " + tabela + " ADD COLUMN " + definicao);
      return true;
    }
  }

  std::mutex mutex_;
  BancoDados banco_;
};

}  // namespace

std::unique_ptr<ArmazenamentoIdentidade> abrir_armazenamento_sqlite(const std::filesystem::path& arquivo) {
  return std::make_unique<ArmazenamentoIdentidadeSql<MotorSqlite>>(arquivo);
}

}  // namespace lumaris::servidor::identidade
