// What lumaris-server is told at start: the command line and the optional JSON settings file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/postgres.h"

namespace lumaris::servidor {

struct ConfigServidor {
  std::string host = "127.0.0.1";
  int porta = 8787;  // 0 lets the system pick a free port
  std::filesystem::path pasta_dados;
  std::string chave_api = "lumaris-local";
  std::string url_publica;  // empty: "http://HOST:PORT" with the port really bound
  std::string fonte_tokens = "lumaris";
  std::string projeto_id = "lumaris-local";
  std::optional<std::string> url_certificados;   // absent: the identity service's default
  std::vector<std::string> clientes_google;      // GOOGLE_CLIENT_IDS
  std::optional<std::string> url_chaves_google;  // GOOGLE_JWKS_URL; absent: Google's
  std::string banco = "sqlite";                  // DATABASE: "sqlite" or "postgresql"
  // DATABASE_URL, the password read from DATABASE_PASSWORD_FILE, and DATABASE_POOL_SIZE.
  ConfigPostgres postgres;
  std::string arquivo_senha_banco;
  int dias_chave_assinatura = 30;  // SIGNING_KEY_DAYS
  // PAGE_LIST_CACHE_MB: memory for the page lists kept per notebook version; 0 keeps none.
  std::size_t megabytes_listas = 64;
  // TRUSTED_PROXIES: the reverse proxies' addresses, as the server sees them connect.
  std::vector<std::string> proxies_confiaveis;
  // Outgoing mail: the students' messages go through this server with their own mailbox; the
  // server's own mail (password-reset links) needs smtp_remetente and smtp_senha.
  std::string smtp_host = "smtp.gmail.com";
  int smtp_porta = 0;  // 0: 587 with STARTTLS, 465 with implicit TLS
  bool smtp_tls_implicito = false;
  std::string smtp_arquivo_ca;
  std::string smtp_remetente;
  std::string smtp_usuario;  // empty: smtp_remetente
  std::string smtp_senha;
  // An OpenAI-compatible chat completions address for the notebook summary; empty: extractive only.
  std::string resumo_url;
  std::string resumo_modelo;
  std::string resumo_chave;
};

struct LinhaComando {
  ConfigServidor config;
  bool ajuda = false;
  std::vector<std::string> avisos;  // unknown settings, printed on standard error
};

// Reads argv (and the file named by --config). Throws ErroConfiguracao.
LinhaComando ler_linha_comando(int argc, const char* const argv[]);

// Applies the members of a settings file's JSON text to `config`; unknown members become warnings.
void aplicar_arquivo_config(const std::string& texto_json, ConfigServidor& config,
                            std::vector<std::string>& avisos);

std::string texto_ajuda();

// $XDG_DATA_HOME/lumaris-server, else ~/.local/share/lumaris-server.
std::filesystem::path pasta_dados_padrao();

}  // namespace lumaris::servidor
