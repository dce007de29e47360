// Where the identity keeps accounts, refresh tokens, password-reset codes, its signing keys
// and the sign-in failure counts: everything several instances on one database must share.
// The handlers see only this interface. Tokens and codes arrive here already hashed, private
// keys already encrypted; the clear values never reach storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumaris::servidor {
class PoolPostgres;
}

namespace lumaris::servidor::identidade {

struct ContaIdentidade {
  std::string uid;
  std::string email;  // lower case
  std::string nome;
  std::string hash_senha;      // Argon2id, libsodium's string form
  std::int64_t criada_em = 0;  // Unix seconds
};

// What a Google sign-in found or did, in one transaction.
struct EntradaGoogle {
  enum class Resultado {
    existente,     // the Google subject was already linked to `conta`
    vinculada,     // linked now to the password account with the same e-mail
    criada,        // a new account without a password
    email_ocupado  // an account has that e-mail, and the token does not vouch for it
  };
  Resultado resultado;
  ContaIdentidade conta;
};

struct SessaoRefresh {
  std::string uid;
  std::int64_t auth_time = 0;  // when the password was last presented, for the tokens' `auth_time`
};

// A signing key as stored.
struct ChaveGuardada {
  std::int64_t geracao = 0;  // 1, 2, ...: one key per number, so that concurrent starts agree
  std::string kid;
  std::string privada_cifrada;  // PKCS#8 PEM, encrypted with the data folder's Cofre
  std::string publica;          // SubjectPublicKeyInfo PEM
  std::int64_t assina_de = 0;   // Unix seconds: it signs from `assina_de` until `assina_ate`,
  std::int64_t assina_ate = 0;  // and verifies for as long as a token it signed can live
};

class ArmazenamentoIdentidade {
 public:
  virtual ~ArmazenamentoIdentidade() = default;

  // Creates the account and its first refresh token together; false when the e-mail is taken.
  virtual bool criar_conta(const ContaIdentidade& conta, const std::string& hash_refresh,
                           std::int64_t agora) = 0;
  virtual std::optional<ContaIdentidade> conta_por_email(const std::string& email) = 0;
  virtual std::optional<ContaIdentidade> conta_por_uid(const std::string& uid) = 0;
  virtual void alterar_nome(const std::string& uid, const std::string& nome) = 0;

  // Finds the account linked to the Google subject `sub`; otherwise links it to the account
  // with `nova.email` when `email_verificado`, or creates `nova` (its hash_senha empty) when
  // nobody has that e-mail. Linking makes Google the account's owner: its password and refresh
  // tokens go (whoever set them never proved the address), and a name in `nova` replaces its own.
  virtual EntradaGoogle entrar_com_google(const std::string& sub, const ContaIdentidade& nova,
                                          bool email_verificado) = 0;

  // Also drops the tokens left unused for 90 days at `agora`.
  virtual void guardar_refresh(const std::string& hash, const std::string& uid, std::int64_t auth_time,
                               std::int64_t agora) = 0;
  // The session of a token used within the last 90 days; marks it used at `agora`.
  virtual std::optional<SessaoRefresh> buscar_refresh(const std::string& hash, std::int64_t agora) = 0;

  // Also drops the codes that are spent or expired at `agora`.
  virtual void guardar_codigo_redefinicao(const std::string& hash, const std::string& uid,
                                          std::int64_t expira_em, std::int64_t agora) = 0;
  // The account of a code that is unused and not expired at `agora`.
  virtual std::optional<std::string> conta_do_codigo(const std::string& hash, std::int64_t agora) = 0;
  // In one transaction: marks this and every other code of the account used, sets the new
  // password hash, drops every refresh token of the account and makes `agora` the instant
  // before which its ID tokens no longer count. Gives the account's uid, or nothing when the code is
  // unknown, used or expired (and then changes nothing).
  // Unix seconds: ID tokens of the account issued before this are refused (0: none).
  virtual std::int64_t valido_desde(const std::string& uid) = 0;
  virtual std::optional<std::string> redefinir_senha(const std::string& hash_codigo, std::int64_t agora,
                                                     const std::string& hash_senha) = 0;

  // Every stored signing key, by generation.
  virtual std::vector<ChaveGuardada> chaves_assinatura() = 0;
  // Stores the key unless its generation or kid is taken (another instance came first), and
  // drops the keys whose `assina_ate` is at or before `descartar_ate`. False when not stored.
  virtual bool guardar_chave_assinatura(const ChaveGuardada& chave, std::int64_t descartar_ate) = 0;

  // Failure counts per `limite` (which rule) and `chave` (an e-mail, an address...). A count
  // begins with its first failure; `desde` and `agora - janela_s` mark where counts lapse.
  // The failures of a count begun after `desde`; 0 when there is none.
  virtual int falhas(const std::string& limite, const std::string& chave, std::int64_t desde) = 0;
  // Counts a failure at `agora`, starting the count over when it began `janela_s` ago or more.
  // Keeps at most `max_chaves` counts for `limite`: lapsed ones go first, then the oldest.
  virtual void registrar_falha(const std::string& limite, const std::string& chave, std::int64_t agora,
                               std::int64_t janela_s, std::size_t max_chaves) = 0;
  virtual void esquecer_falhas(const std::string& limite, const std::string& chave) = 0;
  virtual std::size_t chaves_com_falhas(const std::string& limite) = 0;
};

// SQLite file in the data folder; safe to use from several threads.
std::unique_ptr<ArmazenamentoIdentidade> abrir_armazenamento_sqlite(const std::filesystem::path& arquivo);
// The identity's tables in the server's PostgreSQL database, through its pool; the pool must
// outlive the storage.
std::unique_ptr<ArmazenamentoIdentidade> abrir_armazenamento_postgres(PoolPostgres& pool);

}  // namespace lumaris::servidor::identidade
