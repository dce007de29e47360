#include <mutex>

#include "comum/banco_dados.h"
#include "identidade/armazenamento.h"

namespace lumaris::servidor::identidade {

namespace {

// Plain types and ? parameters only, so that the schema and queries carry over to PostgreSQL.
constexpr const char* kEsquema = R"sql(
CREATE TABLE IF NOT EXISTS contas (
  uid VARCHAR(64) PRIMARY KEY,
  email VARCHAR(320) NOT NULL UNIQUE,
  nome TEXT NOT NULL,
  hash_senha TEXT NOT NULL,
  criada_em BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS contas_google (
  sub VARCHAR(255) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS tokens_refresh (
  hash CHAR(64) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE,
  auth_time BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS tokens_refresh_uid ON tokens_refresh(uid);
CREATE TABLE IF NOT EXISTS codigos_redefinicao (
  hash CHAR(64) PRIMARY KEY,
  uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE,
  expira_em BIGINT NOT NULL,
  usado INTEGER NOT NULL DEFAULT 0
);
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
)sql";

// A refresh token unused for this long (Unix seconds) stops working and is dropped.
constexpr std::int64_t kValidadeRefreshS = 90LL * 24 * 3600;

constexpr const char* kColunasConta = "SELECT uid, email, nome, hash_senha, criada_em FROM contas ";

class ArmazenamentoIdentidadeSqlite final : public ArmazenamentoIdentidade {
 public:
  explicit ArmazenamentoIdentidadeSqlite(const std::filesystem::path& arquivo) : banco_(arquivo) {
    banco_.executar(kEsquema);
    // Databases made before tokens could be revoked lack the column; 0 revokes nothing.
    adicionar_coluna("contas", "valido_desde BIGINT NOT NULL DEFAULT 0");
    // Refresh tokens of older databases count as used when the column arrives.
    if (adicionar_coluna("tokens_refresh", "usado_em BIGINT NOT NULL DEFAULT 0"))
      banco_.executar("UPDATE tokens_refresh SET usado_em = CAST(strftime('%s', 'now') AS INTEGER)");
  }

  std::int64_t valido_desde(const std::string& uid) override {
    std::lock_guard trava(mutex_);
    auto consulta = banco_.preparar("SELECT valido_desde FROM contas WHERE uid = ?");
    return consulta.com(uid).proxima_linha() ? consulta.inteiro(0) : 0;
  }

  bool criar_conta(const ContaIdentidade& conta, const std::string& hash_refresh,
                   std::int64_t agora) override {
    std::lock_guard trava(mutex_);
    Transacao t(banco_);
    auto existe = banco_.preparar("SELECT 1 FROM contas WHERE email = ?");
    if (existe.com(conta.email).proxima_linha()) return false;
    banco_.preparar("INSERT INTO contas (uid, email, nome, hash_senha, criada_em) VALUES (?, ?, ?, ?, ?)")
        .com(conta.uid, conta.email, conta.nome, conta.hash_senha, conta.criada_em)
        .executar();
    banco_.preparar("INSERT INTO tokens_refresh (hash, uid, auth_time, usado_em) VALUES (?, ?, ?, ?)")
        .com(hash_refresh, conta.uid, agora, agora)
        .executar();
    t.confirmar();
    return true;
  }

  std::optional<ContaIdentidade> conta_por_email(const std::string& email) override {
    return buscar_conta(std::string(kColunasConta) + "WHERE email = ?", email);
  }

  std::optional<ContaIdentidade> conta_por_uid(const std::string& uid) override {
    return buscar_conta(std::string(kColunasConta) + "WHERE uid = ?", uid);
  }

  void alterar_nome(const std::string& uid, const std::string& nome) override {
    std::lock_guard trava(mutex_);
    banco_.preparar("UPDATE contas SET nome = ? WHERE uid = ?").com(nome, uid).executar();
  }

  EntradaGoogle entrar_com_google(const std::string& sub, const ContaIdentidade& nova,
                                  bool email_verificado) override {
    using R = EntradaGoogle::Resultado;
    std::lock_guard trava(mutex_);
    Transacao t(banco_);
    auto vinculo = banco_.preparar("SELECT uid FROM contas_google WHERE sub = ?");
    if (vinculo.com(sub).proxima_linha()) {
      auto conta = conta_travada(std::string(kColunasConta) + "WHERE uid = ?", vinculo.texto(0));
      if (conta) return {R::existente, *conta};
    }
    auto conta = conta_travada(std::string(kColunasConta) + "WHERE email = ?", nova.email);
    if (conta && !email_verificado) return {R::email_ocupado, *conta};
    R resultado = R::vinculada;
    if (!conta) {
      banco_.preparar("INSERT INTO contas (uid, email, nome, hash_senha, criada_em) VALUES (?, ?, ?, ?, ?)")
          .com(nova.uid, nova.email, nova.nome, nova.hash_senha, nova.criada_em)
          .executar();
      conta = nova;
      resultado = R::criada;
    } else {
      if (!nova.nome.empty()) conta->nome = nova.nome;
      conta->hash_senha.clear();
      banco_.preparar("UPDATE contas SET nome = ?, hash_senha = '' WHERE uid = ?")
          .com(conta->nome, conta->uid)
          .executar();
      banco_.preparar("DELETE FROM tokens_refresh WHERE uid = ?").com(conta->uid).executar();
    }
    banco_.preparar("INSERT INTO contas_google (sub, uid) VALUES (?, ?)").com(sub, conta->uid).executar();
    t.confirmar();
    return {resultado, *conta};
  }

  void guardar_refresh(const std::string& hash, const std::string& uid, std::int64_t auth_time,
                       std::int64_t agora) override {
    std::lock_guard trava(mutex_);
    Transacao t(banco_);
    // Tokens unused for longer than that are worth nothing; they go as new ones come.
    banco_.preparar("DELETE FROM tokens_refresh WHERE usado_em <= ?")
        .com(agora - kValidadeRefreshS)
        .executar();
    banco_.preparar("INSERT INTO tokens_refresh (hash, uid, auth_time, usado_em) VALUES (?, ?, ?, ?)")
        .com(hash, uid, auth_time, agora)
        .executar();
    t.confirmar();
  }

  std::optional<SessaoRefresh> buscar_refresh(const std::string& hash, std::int64_t agora) override {
    std::lock_guard trava(mutex_);
    auto consulta =
        banco_.preparar("SELECT uid, auth_time FROM tokens_refresh WHERE hash = ? AND usado_em > ?");
    if (!consulta.com(hash, agora - kValidadeRefreshS).proxima_linha()) return std::nullopt;
    SessaoRefresh sessao{consulta.texto(0), consulta.inteiro(1)};
    banco_.preparar("UPDATE tokens_refresh SET usado_em = ? WHERE hash = ?").com(agora, hash).executar();
    return sessao;
  }

  void guardar_codigo_redefinicao(const std::string& hash, const std::string& uid, std::int64_t expira_em,
                                  std::int64_t agora) override {
    std::lock_guard trava(mutex_);
    Transacao t(banco_);
    // Spent and expired codes are worth nothing; they go as new ones come.
    banco_.preparar("DELETE FROM codigos_redefinicao WHERE usado = 1 OR expira_em <= ?")
        .com(agora)
        .executar();
    banco_.preparar("INSERT INTO codigos_redefinicao (hash, uid, expira_em) VALUES (?, ?, ?)")
        .com(hash, uid, expira_em)
        .executar();
    t.confirmar();
  }

  std::optional<std::string> conta_do_codigo(const std::string& hash, std::int64_t agora) override {
    std::lock_guard trava(mutex_);
    return conta_do_codigo_travado(hash, agora);
  }

  std::optional<std::string> redefinir_senha(const std::string& hash_codigo, std::int64_t agora,
                                             const std::string& hash_senha) override {
    std::lock_guard trava(mutex_);
    Transacao t(banco_);
    auto uid = conta_do_codigo_travado(hash_codigo, agora);
    if (!uid) return std::nullopt;
    banco_.preparar("UPDATE codigos_redefinicao SET usado = 1 WHERE hash = ?").com(hash_codigo).executar();
    banco_.preparar("UPDATE contas SET hash_senha = ?, valido_desde = ? WHERE uid = ?")
        .com(hash_senha, agora, *uid)
        .executar();
    banco_.preparar("DELETE FROM tokens_refresh WHERE uid = ?").com(*uid).executar();
    // Any other link sent before the reset would otherwise still change the password.
    banco_.preparar("UPDATE codigos_redefinicao SET usado = 1 WHERE uid = ?").com(*uid).executar();
    t.confirmar();
    return uid;
  }

  std::vector<ChaveGuardada> chaves_assinatura() override {
    std::lock_guard trava(mutex_);
    auto consulta = banco_.preparar(
        "SELECT geracao, kid, privada_cifrada, publica, assina_de, assina_ate FROM chaves_assinatura "
        "ORDER BY geracao");
    std::vector<ChaveGuardada> chaves;
    while (consulta.proxima_linha())
      chaves.push_back({consulta.inteiro(0), consulta.texto(1), consulta.texto(2), consulta.texto(3),
                        consulta.inteiro(4), consulta.inteiro(5)});
    return chaves;
  }

  bool guardar_chave_assinatura(const ChaveGuardada& chave, std::int64_t descartar_ate) override {
    std::lock_guard trava(mutex_);
    Transacao t(banco_);
    banco_.preparar("DELETE FROM chaves_assinatura WHERE assina_ate <= ?").com(descartar_ate).executar();
    const int inseridas = banco_
                              .preparar(
                                  "INSERT INTO chaves_assinatura (geracao, kid, privada_cifrada, publica, "
                                  "assina_de, assina_ate) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")
                              .com(chave.geracao, chave.kid, chave.privada_cifrada, chave.publica,
                                   chave.assina_de, chave.assina_ate)
                              .executar();
    t.confirmar();
    return inseridas == 1;
  }

  int falhas(const std::string& limite, const std::string& chave, std::int64_t desde) override {
    std::lock_guard trava(mutex_);
    auto consulta =
        banco_.preparar("SELECT falhas FROM falhas_entrada WHERE limite = ? AND chave = ? AND inicio > ?");
    return consulta.com(limite, chave, desde).proxima_linha() ? static_cast<int>(consulta.inteiro(0)) : 0;
  }

  void registrar_falha(const std::string& limite, const std::string& chave, std::int64_t agora,
                       std::int64_t janela_s, std::size_t max_chaves) override {
    std::lock_guard trava(mutex_);
    const std::int64_t vencidas_ate = agora - janela_s;
    Transacao t(banco_);
    banco_
        .preparar(
            "INSERT INTO falhas_entrada (limite, chave, falhas, inicio) VALUES (?1, ?2, 1, ?3) "
            "ON CONFLICT (limite, chave) DO UPDATE SET "
            "falhas = CASE WHEN falhas_entrada.inicio <= ?4 THEN 1 ELSE falhas_entrada.falhas + 1 END, "
            "inicio = CASE WHEN falhas_entrada.inicio <= ?4 THEN ?3 ELSE falhas_entrada.inicio END")
        .com(limite, chave, agora, vencidas_ate)
        .executar();
    if (contar_falhas(limite) > max_chaves) {
      banco_.preparar("DELETE FROM falhas_entrada WHERE limite = ? AND inicio <= ?")
          .com(limite, vencidas_ate)
          .executar();
      const std::size_t guardadas = contar_falhas(limite);
      if (guardadas > max_chaves)
        banco_
            .preparar(
                "DELETE FROM falhas_entrada WHERE limite = ?1 AND chave IN (SELECT chave FROM falhas_entrada "
                "WHERE limite = ?1 AND chave <> ?2 ORDER BY inicio LIMIT ?3)")
            .com(limite, chave, static_cast<std::int64_t>(guardadas - max_chaves))
            .executar();
    }
    t.confirmar();
  }

  void esquecer_falhas(const std::string& limite, const std::string& chave) override {
    std::lock_guard trava(mutex_);
    banco_.preparar("DELETE FROM falhas_entrada WHERE limite = ? AND chave = ?")
        .com(limite, chave)
        .executar();
  }

  std::size_t chaves_com_falhas(const std::string& limite) override {
    std::lock_guard trava(mutex_);
    return contar_falhas(limite);
  }

 private:
  std::size_t contar_falhas(const std::string& limite) {
    auto consulta = banco_.preparar("SELECT COUNT(*) FROM falhas_entrada WHERE limite = ?");
    consulta.com(limite).proxima_linha();
    return static_cast<std::size_t>(consulta.inteiro(0));
  }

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

  std::optional<ContaIdentidade> buscar_conta(const std::string& sql, const std::string& chave) {
    std::lock_guard trava(mutex_);
    return conta_travada(sql, chave);
  }

  std::optional<ContaIdentidade> conta_travada(const std::string& sql, const std::string& chave) {
    auto consulta = banco_.preparar(sql);
    if (!consulta.com(chave).proxima_linha()) return std::nullopt;
    return ContaIdentidade{consulta.texto(0), consulta.texto(1), consulta.texto(2), consulta.texto(3),
                           consulta.inteiro(4)};
  }

  std::optional<std::string> conta_do_codigo_travado(const std::string& hash, std::int64_t agora) {
    auto consulta =
        banco_.preparar("SELECT uid FROM codigos_redefinicao WHERE hash = ? AND usado = 0 AND expira_em > ?");
    if (!consulta.com(hash, agora).proxima_linha()) return std::nullopt;
    return consulta.texto(0);
  }

  // One connection, and transactions on it must not interleave between threads.
  std::mutex mutex_;
  BancoDados banco_;
};

}  // namespace

std::unique_ptr<ArmazenamentoIdentidade> abrir_armazenamento_sqlite(const std::filesystem::path& arquivo) {
  return std::make_unique<ArmazenamentoIdentidadeSqlite>(arquivo);
}

}  // namespace lumaris::servidor::identidade
