// The program's settings: service endpoints and credentials, read once at start-up from
// configuracao.json (next to sessao.json) and never changed while the program runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumaris {

struct Configuracao {
  // Every default points at a lumaris-server on this machine.
  std::string BASE_URL = "http://127.0.0.1:8787/orvane/api";
  std::string FIREBASE_API_KEY = "lumaris-local";
  std::string IDENTITY_URL = "http://127.0.0.1:8787/v1/accounts";
  std::string TOKEN_URL = "http://127.0.0.1:8787/v1/token";
  std::string GOOGLE_CLIENT_ID;  // empty or "COLE_AQUI": Google sign-in is not configured
  std::string GOOGLE_CLIENT_SECRET;
  std::string FIREBASE_REQUEST_URI = "http://localhost";
  std::string GOOGLE_OAUTH_URL = "https://oauth2.googleapis.com";
  std::string GOOGLE_DEVICE_PAGE_URL = "https://www.google.com/device";
  std::string GOOGLE_APP_PASSWORD_URL = "https://myaccount.google.com/apppasswords";
  std::string CA_FILE;  // extra trusted root certificates (PEM); empty: the system's only
};

struct ResultadoConfiguracao {
  Configuracao configuracao;
  std::vector<std::string> avisos;  // reported on standard error; the defaults were used
  std::vector<std::string> erros;   // the program must not start with these settings
};

// Reads the settings file. A missing file or member takes the default; a file that is not
// valid JSON gives a warning and all defaults; an address that is neither HTTPS nor plain
// HTTP on a loopback host is an error.
ResultadoConfiguracao carregar_configuracao(const std::filesystem::path& arquivo);

// The same over several files read in order, member by member: a later file's member wins, a
// file that is missing or not valid JSON adds nothing. A relative CA_FILE is taken relative to
// the file that named it.
ResultadoConfiguracao carregar_configuracao(const std::vector<std::filesystem::path>& arquivos);

// Where the program keeps sessao.json and which settings files it reads. A build folder or a
// portable copy, whose folder above the executable's the user can write, keeps both files
// there. An installed program (in /usr/bin, say) could never save the session there, so it
// uses $XDG_CONFIG_HOME/lumaris (~/.config/lumaris) and reads a school's settings from
// /etc/lumaris/configuracao.json before the user's own.
struct LocaisPrograma {
  std::filesystem::path pasta;                       // sessao.json and the user's settings
  std::vector<std::filesystem::path> configuracoes;  // in reading order
  bool instalado = false;                            // `pasta` may still have to be created
};

inline constexpr const char* CONFIGURACAO_SISTEMA = "/etc/lumaris/configuracao.json";

// `xdg_config_home` and `home` are the environment's values (null when unset).
LocaisPrograma locais_do_programa(const std::filesystem::path& executavel, const char* xdg_config_home,
                                  const char* home,
                                  const std::filesystem::path& configuracao_sistema = CONFIGURACAO_SISTEMA);
LocaisPrograma locais_do_programa();  // for this process

// Creates `pasta` and any missing parent with mode 0700, as the session file's folder must be
// private. Empty on success, otherwise why not.
std::string criar_pasta_privada(const std::filesystem::path& pasta);

}  // namespace lumaris
