// The identity side of lumaris-server: a Firebase Authentication compatible subset (accounts,
// password sign-in, token refresh, password reset) and the check of the ID tokens that every
// backend call carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class Server;
}

namespace lumaris::servidor {

class PoolPostgres;

struct ConfigIdentidade {
  std::string chave_api = "lumaris-local";  // FIREBASE_API_KEY: the `key` every identity call must carry
  // TOKEN_SOURCE: "lumaris" (this server signs its own tokens), "firebase" (a real Firebase
  // project's tokens, checked against Google's public certificates) or "emulador" (the Firebase
  // Auth Emulator's unsigned tokens; only on loopback).
  std::string fonte_tokens = "lumaris";
  std::string projeto_id = "lumaris-local";  // PROJECT_ID: `aud`, and the end of `iss`
  std::string url_certificados =             // FIREBASE_CERTS_URL, for "firebase"
      "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com";
  // GOOGLE_CLIENT_IDS: the OAuth client ids whose Google ID tokens signInWithIdp accepts;
  // empty: Google sign-in is refused.
  std::vector<std::string> clientes_google;
  std::string url_chaves_google = "https://www.googleapis.com/oauth2/v3/certs";  // GOOGLE_JWKS_URL
  std::string url_publica;      // PUBLIC_URL: base of the links the server hands out
  bool escuta_loopback = true;  // whether the server listens on a loopback address only
  std::filesystem::path pasta_dados;
  // DATABASE postgresql: the server's pool, which outlives the service; null: the accounts
  // are in a SQLite file in the data folder. The cofre key stays in the data folder either way.
  PoolPostgres* postgres = nullptr;
  int cadastros_por_hora = 100;  // sign-ups allowed from one address in an hour
  // Password hashing (64 MiB each): workers, 0 for one per core, each with its helper process
  // (lumaris-senhas beside the server's program; without it the workers hash themselves), and
  // the calls allowed to wait for one before "too many attempts" is answered.
  std::size_t trabalhadores_senha = 0;
  std::size_t fila_senhas = 64;
  // TRUSTED_PROXIES: reverse proxies in front of the server. For a request from one of them
  // the sign-in and sign-up limits count the client address the proxy appended last to
  // X-Forwarded-For, instead of the proxy's own.
  std::vector<std::string> proxies_confiaveis;
  // SIGNING_KEY_DAYS, in seconds: how long each signing key signs before the next takes over.
  std::int64_t vida_chave_s = 30LL * 24 * 3600;
  // Mails a password-reset link (the account's address, the link). Empty: the link is printed
  // on standard output, and only while the server listens on loopback.
  std::function<void(const std::string& email, const std::string& link)> enviar_link_redefinicao;
  // The wall clock for token times, code expiry and sign-in limits; empty means the system's.
  // Tests set it to move time without waiting.
  std::function<std::chrono::system_clock::time_point()> relogio;
};

struct UsuarioAutenticado {
  std::string uid;
  std::string email;
  std::string nome;
};

class ServicoIdentidade {
 public:
  // Opens (or creates) the accounts database in the data folder, and the signing keys in it.
  // Throws std::runtime_error with a readable message when that is impossible or the
  // configuration is refused (the emulator source off loopback, an unknown source).
  explicit ServicoIdentidade(ConfigIdentidade config);
  ~ServicoIdentidade();
  ServicoIdentidade(const ServicoIdentidade&) = delete;
  ServicoIdentidade& operator=(const ServicoIdentidade&) = delete;

  // Adds the identity routes (/v1/accounts:..., /v1/token, /redefinir-senha) to the server.
  void registrar_rotas(httplib::Server& servidor);

  // Checks an ID token (without the "Bearer " prefix); thread-safe.
  std::optional<UsuarioAutenticado> verificar_token(std::string_view id_token) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumaris::servidor
