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

// The folder that holds sessao.json and configuracao.json: the parent of the folder of the
// running executable.
std::filesystem::path pasta_do_programa();

}  // namespace lumaris
