// Where the identity keeps accounts, refresh tokens and password-reset codes. The handlers
// see only this interface, so another database can stand behind it later. Tokens and codes
// arrive here already hashed; the clear values never reach storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
};

// SQLite file in the data folder; safe to use from several threads.
std::unique_ptr<ArmazenamentoIdentidade> abrir_armazenamento_sqlite(const std::filesystem::path& arquivo);

}  // namespace lumaris::servidor::identidade
