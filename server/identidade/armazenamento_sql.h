// The identity's storage in SQL that both engines run as it stands: `$n` placeholders,
// portable types, ON CONFLICT and RETURNING. An engine (`Motor`) supplies:
//   Motor::Sessao — built from the Motor&: one connection for one operation, with
//     preparar(sql) (a statement with com(), proxima_linha(), executar(), texto(), inteiro())
//     and serializar_contas(), run first in a transaction that reads accounts and then writes
//     them, so that such transactions take turns on every engine;
//   Motor::Transacao — built from a Sessao&: rolls back unless confirmar() ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identidade/armazenamento.h"

namespace lumaris::servidor::identidade {

// A refresh token unused for this long (Unix seconds) stops working and is dropped.
inline constexpr std::int64_t kValidadeRefreshS = 90LL * 24 * 3600;

// Implements the storage once for both engines. Each public method opens its own Sessao, and its
// Transacao after it, so that an early return or an exception rolls back while the session is
// still held. A public method must not call another while its Sessao is alive: on SQLite the
// session holds a non-recursive mutex, and the second would deadlock. Shared steps are therefore
// private helpers that take the open Sessao.
template <typename Motor>
class ArmazenamentoIdentidadeSql final : public ArmazenamentoIdentidade {
 public:
  // Passes its arguments on to the engine: a file path for SQLite, the pool for PostgreSQL. Both
  // engines run their migrations while being built, so the tables exist before the first
  // operation.
  template <typename... Argumentos>
  explicit ArmazenamentoIdentidadeSql(Argumentos&&... argumentos)
      : motor_(std::forward<Argumentos>(argumentos)...) {}

  // An unknown uid gives 0, the same as an account that never had a reset.
  std::int64_t valido_desde(const std::string& uid) override {
    Sessao s(motor_);
    auto consulta = s.preparar("SELECT valido_desde FROM contas_identidade WHERE uid = $1");
    return consulta.com(uid).proxima_linha() ? consulta.inteiro(0) : 0;
  }

  // The e-mail is looked up and the account inserted under the same lock, so two sign-ups with one
  // address can't both find it free. The address is compared exactly as given, which is why it
  // must arrive in lower case.
  bool criar_conta(const ContaIdentidade& conta, const std::string& hash_refresh,
                   std::int64_t agora) override {
    Sessao s(motor_);
    Transacao t(s);
    s.serializar_contas();
    auto existe = s.preparar("SELECT 1 FROM contas_identidade WHERE email = $1");
    if (existe.com(conta.email).proxima_linha()) return false;
    inserir_conta(s, conta);
    // The password was presented just now, so `agora` serves both as `auth_time` and as the
    // token's last use.
    s.preparar("INSERT INTO tokens_refresh (hash, uid, auth_time, usado_em) VALUES ($1, $2, $3, $4)")
        .com(hash_refresh, conta.uid, agora, agora)
        .executar();
    // Account and token become visible together; a failure before this point leaves neither.
    t.confirmar();
    return true;
  }

  std::optional<ContaIdentidade> conta_por_email(const std::string& email) override {
    Sessao s(motor_);
    return buscar_conta(s, "email", email);
  }

  std::optional<ContaIdentidade> conta_por_uid(const std::string& uid) override {
    Sessao s(motor_);
    return buscar_conta(s, "uid", uid);
  }

  // An unknown uid matches no row and passes silently.
  void alterar_nome(const std::string& uid, const std::string& nome) override {
    Sessao s(motor_);
    s.preparar("UPDATE contas_identidade SET nome = $1 WHERE uid = $2").com(nome, uid).executar();
  }

  // Looks up the subject first and the e-mail second, so a linked account is found even if the
  // Google address has changed since. Everything after the lock is one unit: two first sign-ins
  // with one subject take turns, and the second finds the link the first made.
  EntradaGoogle entrar_com_google(const std::string& sub, const ContaIdentidade& nova,
                                  bool email_verificado) override {
    using R = EntradaGoogle::Resultado;
    Sessao s(motor_);
    Transacao t(s);
    s.serializar_contas();
    auto vinculo = s.preparar("SELECT uid FROM contas_google WHERE sub = $1");
    if (vinculo.com(sub).proxima_linha()) {
      auto conta = buscar_conta(s, "uid", vinculo.texto(0));
      // Returns the account as stored; the name and e-mail in `nova` are not applied on later
      // sign-ins. Nothing was written, so the rollback loses nothing.
      if (conta) return {R::existente, *conta};
    }
    auto conta = buscar_conta(s, "email", nova.email);
    // Without a verified address, linking would hand an existing account to whoever typed its
    // e-mail. The transaction ends without a change.
    if (conta && !email_verificado) return {R::email_ocupado, *conta};
    R resultado = R::vinculada;
    if (!conta) {
      inserir_conta(s, nova);
      conta = nova;
      resultado = R::criada;
    } else {
      // The copy in memory is changed along with the row, because `conta` is what the caller gets
      // back. An empty Google name keeps the current one.
      if (!nova.nome.empty()) conta->nome = nova.nome;
      conta->hash_senha.clear();
      s.preparar("UPDATE contas_identidade SET nome = $1, hash_senha = '' WHERE uid = $2")
          .com(conta->nome, conta->uid)
          .executar();
      s.preparar("DELETE FROM tokens_refresh WHERE uid = $1").com(conta->uid).executar();
    }
    // Runs for both the new and the linked account, and after the account's insertion because
    // `uid` references its row.
    s.preparar("INSERT INTO contas_google (sub, uid) VALUES ($1, $2)").com(sub, conta->uid).executar();
    t.confirmar();
    return {resultado, *conta};
  }

  void guardar_refresh(const std::string& hash, const std::string& uid, std::int64_t auth_time,
                       std::int64_t agora) override {
    Sessao s(motor_);
    Transacao t(s);
    // Tokens unused for longer than that are worth nothing; they go as new ones come.
    s.preparar("DELETE FROM tokens_refresh WHERE usado_em <= $1").com(agora - kValidadeRefreshS).executar();
    // `auth_time` comes from the caller and may be older than `agora`: renewing a token is not
    // presenting the password again. `usado_em` starts at `agora`, so a token that is never used
    // still lapses after 90 days.
    s.preparar("INSERT INTO tokens_refresh (hash, uid, auth_time, usado_em) VALUES ($1, $2, $3, $4)")
        .com(hash, uid, auth_time, agora)
        .executar();
    t.confirmar();
  }

  // Check and renewal are one statement, so the token can't be dropped between them. The window
  // slides: each use grants another 7,776,000 s. At `agora` = 10,000,000 the cutoff is 2,224,000:
  // a token last used at 2,224,000 is refused, one used at 2,224,001 works. This is the exact
  // complement of the `<=` in guardar_refresh.
  std::optional<SessaoRefresh> buscar_refresh(const std::string& hash, std::int64_t agora) override {
    Sessao s(motor_);
    auto consulta = s.preparar(
        "UPDATE tokens_refresh SET usado_em = $1 WHERE hash = $2 AND usado_em > $3 RETURNING uid, "
        "auth_time");
    if (!consulta.com(agora, hash, agora - kValidadeRefreshS).proxima_linha()) return std::nullopt;
    return SessaoRefresh{consulta.texto(0), consulta.inteiro(1)};
  }

  void guardar_codigo_redefinicao(const std::string& hash, const std::string& uid, std::int64_t expira_em,
                                  std::int64_t agora) override {
    Sessao s(motor_);
    Transacao t(s);
    // Spent and expired codes are worth nothing; they go as new ones come.
    s.preparar("DELETE FROM codigos_redefinicao WHERE usado = 1 OR expira_em <= $1").com(agora).executar();
    // `usado` is left to its default of 0, so the code starts unspent.
    s.preparar("INSERT INTO codigos_redefinicao (hash, uid, expira_em) VALUES ($1, $2, $3)")
        .com(hash, uid, expira_em)
        .executar();
    t.confirmar();
  }

  // Only looks: the code stays unspent, and may be used or expire before the reset comes.
  // redefinir_senha therefore checks it again for itself.
  std::optional<std::string> conta_do_codigo(const std::string& hash, std::int64_t agora) override {
    Sessao s(motor_);
    auto consulta =
        s.preparar("SELECT uid FROM codigos_redefinicao WHERE hash = $1 AND usado = 0 AND expira_em > $2");
    if (!consulta.com(hash, agora).proxima_linha()) return std::nullopt;
    return consulta.texto(0);
  }

  std::optional<std::string> redefinir_senha(const std::string& hash_codigo, std::int64_t agora,
                                             const std::string& hash_senha) override {
    Sessao s(motor_);
    Transacao t(s);
    s.serializar_contas();
    // Spending the code is the check: of two resets with one code, only one finds it unused.
    std::string uid;
    {
      auto codigo = s.preparar(
          "UPDATE codigos_redefinicao SET usado = 1 WHERE hash = $1 AND usado = 0 AND expira_em > $2 "
          "RETURNING "
          "uid");
      // Unknown, spent and expired codes all end here alike, and the rollback leaves the account
      // untouched.
      if (!codigo.com(hash_codigo, agora).proxima_linha()) return std::nullopt;
      uid = codigo.texto(0);
    }  // SQLite commits only once the statement is done
    // The new password and the cutoff for older ID tokens go in one update, so neither can take
    // effect without the other.
    s.preparar("UPDATE contas_identidade SET hash_senha = $1, valido_desde = $2 WHERE uid = $3")
        .com(hash_senha, agora, uid)
        .executar();
    // Sessions opened with the old password can't be renewed after the reset.
    s.preparar("DELETE FROM tokens_refresh WHERE uid = $1").com(uid).executar();
    // Any other link sent before the reset would otherwise still change the password.
    s.preparar("UPDATE codigos_redefinicao SET usado = 1 WHERE uid = $1").com(uid).executar();
    t.confirmar();
    return uid;
  }

  std::vector<ChaveGuardada> chaves_assinatura() override {
    Sessao s(motor_);
    auto consulta = s.preparar(
        "SELECT geracao, kid, privada_cifrada, publica, assina_de, assina_ate FROM chaves_assinatura "
        "ORDER BY geracao");
    std::vector<ChaveGuardada> chaves;
    while (consulta.proxima_linha())
      chaves.push_back({consulta.inteiro(0), consulta.texto(1), consulta.texto(2), consulta.texto(3),
                        consulta.inteiro(4), consulta.inteiro(5)});
    return chaves;
  }

  // Old keys are dropped first, and that is committed even when the new key is not stored. ON
  // CONFLICT names no column, so it covers both a taken `geracao` and a taken `kid`; the losing
  // instance gets false instead of an exception and can read the winner's key.
  bool guardar_chave_assinatura(const ChaveGuardada& chave, std::int64_t descartar_ate) override {
    Sessao s(motor_);
    Transacao t(s);
    s.preparar("DELETE FROM chaves_assinatura WHERE assina_ate <= $1").com(descartar_ate).executar();
    const int inseridas =
        s.preparar(
             "INSERT INTO chaves_assinatura (geracao, kid, privada_cifrada, publica, assina_de, "
             "assina_ate) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING")
            .com(chave.geracao, chave.kid, chave.privada_cifrada, chave.publica, chave.assina_de,
                 chave.assina_ate)
            .executar();
    t.confirmar();
    // A conflict inserts no row, so the count is 1 only when this key was the one stored.
    return inseridas == 1;
  }

  // A lapsed count may still be in the table; the `inicio` condition makes it read as 0. With
  // `desde` = `agora - janela_s` this agrees with the restart rule in registrar_falha.
  int falhas(const std::string& limite, const std::string& chave, std::int64_t desde) override {
    Sessao s(motor_);
    auto consulta =
        s.preparar("SELECT falhas FROM falhas_entrada WHERE limite = $1 AND chave = $2 AND inicio > $3");
    return consulta.com(limite, chave, desde).proxima_linha() ? static_cast<int>(consulta.inteiro(0)) : 0;
  }

  // The window is fixed from the first failure, not extended by later ones. With `agora` = 10,000
  // and `janela_s` = 900, a count begun at 9,100 or earlier restarts at 1 with `inicio` = 10,000;
  // one begun at 9,101 goes up by 1 and keeps its start. A single upsert does this, so concurrent
  // failures for one key are not lost.
  void registrar_falha(const std::string& limite, const std::string& chave, std::int64_t agora,
                       std::int64_t janela_s, std::size_t max_chaves) override {
    const std::int64_t vencidas_ate = agora - janela_s;
    Sessao s(motor_);
    Transacao t(s);
    s.preparar(
         "INSERT INTO falhas_entrada (limite, chave, falhas, inicio) VALUES ($1, $2, 1, $3) "
         "ON CONFLICT (limite, chave) DO UPDATE SET "
         "falhas = CASE WHEN falhas_entrada.inicio <= $4 THEN 1 ELSE falhas_entrada.falhas + 1 END, "
         "inicio = CASE WHEN falhas_entrada.inicio <= $4 THEN excluded.inicio ELSE falhas_entrada.inicio END")
        .com(limite, chave, agora, vencidas_ate)
        .executar();
    // The cleanup costs extra statements, so it runs only once the rule is over its limit.
    if (contar_falhas(s, limite) > max_chaves) {
      s.preparar("DELETE FROM falhas_entrada WHERE limite = $1 AND inicio <= $2")
          .com(limite, vencidas_ate)
          .executar();
      const std::size_t guardadas = contar_falhas(s, limite);
      // Removes just the excess, oldest start first: 1,003 counts with a limit of 1,000 lose
      // three. The key just counted is excluded, otherwise its own failure could be evicted in the
      // call that recorded it.
      if (guardadas > max_chaves)
        s.preparar(
             "DELETE FROM falhas_entrada WHERE limite = $1 AND chave IN (SELECT chave FROM falhas_entrada "
             "WHERE limite = $1 AND chave <> $2 ORDER BY inicio LIMIT $3)")
            .com(limite, chave, static_cast<std::int64_t>(guardadas - max_chaves))
            .executar();
    }
    t.confirmar();
  }

  void esquecer_falhas(const std::string& limite, const std::string& chave) override {
    Sessao s(motor_);
    s.preparar("DELETE FROM falhas_entrada WHERE limite = $1 AND chave = $2").com(limite, chave).executar();
  }

  // Includes lapsed counts that no cleanup has removed yet.
  std::size_t chaves_com_falhas(const std::string& limite) override {
    Sessao s(motor_);
    return contar_falhas(s, limite);
  }

 private:
  using Sessao = typename Motor::Sessao;
  using Transacao = typename Motor::Transacao;

  // `coluna` is "uid" or "email", never outside input.
  static std::optional<ContaIdentidade> buscar_conta(Sessao& s, const char* coluna,
                                                     const std::string& chave) {
    // A column name can't be a `$n` parameter, so it is joined into the SQL text; the value
    // searched for is still bound.
    auto consulta = s.preparar(
        std::string("SELECT uid, email, nome, hash_senha, criada_em FROM contas_identidade WHERE ") + coluna +
        " = $1");
    if (!consulta.com(chave).proxima_linha()) return std::nullopt;
    return ContaIdentidade{consulta.texto(0), consulta.texto(1), consulta.texto(2), consulta.texto(3),
                           consulta.inteiro(4)};
  }

  // Leaves `valido_desde` at its default of 0, so no token of a new account is refused for its
  // age. The caller must hold the account lock and have checked the e-mail, which is UNIQUE.
  static void inserir_conta(Sessao& s, const ContaIdentidade& conta) {
    s.preparar(
         "INSERT INTO contas_identidade (uid, email, nome, hash_senha, criada_em) VALUES ($1, $2, $3, $4, "
         "$5)")
        .com(conta.uid, conta.email, conta.nome, conta.hash_senha, conta.criada_em)
        .executar();
  }

  static std::size_t contar_falhas(Sessao& s, const std::string& limite) {
    auto consulta = s.preparar("SELECT COUNT(*) FROM falhas_entrada WHERE limite = $1");
    // COUNT(*) without GROUP BY yields one row even when nothing matches, so the result of
    // proxima_linha() needs no check.
    consulta.com(limite).proxima_linha();
    return static_cast<std::size_t>(consulta.inteiro(0));
  }

  // Shared by all operations and threads; each Sessao takes from it the mutex or the pooled
  // connection that keeps them apart.
  Motor motor_;
};

}  // namespace lumaris::servidor::identidade
