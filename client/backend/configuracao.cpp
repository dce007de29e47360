/*
 * Builds the program's settings by laying JSON files one over another on top of the built-in
 * defaults, then checks the merged result once. Problems in a file's content become warnings and
 * leave the values so far in place, while a protected address or CA file that fails its check
 * becomes an error for the caller to act on. Path selection is separate: it picks the folder and
 * the reading order of the files, and that order decides which value wins. Folder creation reports
 * failure as text, with an empty string for success.
 */
#include "backend/configuracao.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "backend/texto.h"

namespace lumaris {

namespace {

// Pairs a JSON key with the field it fills, so one loop can read or check many fields; the key is
// also the name shown in messages.
struct Membro {
  const char* nome;
  std::string Configuracao::*campo;
};

// A field left out of this table can't be set from a file and keeps its default.
const Membro MEMBROS[] = {
    {"BASE_URL", &Configuracao::BASE_URL},
    {"FIREBASE_API_KEY", &Configuracao::FIREBASE_API_KEY},
    {"IDENTITY_URL", &Configuracao::IDENTITY_URL},
    {"TOKEN_URL", &Configuracao::TOKEN_URL},
    {"GOOGLE_CLIENT_ID", &Configuracao::GOOGLE_CLIENT_ID},
    {"GOOGLE_CLIENT_SECRET", &Configuracao::GOOGLE_CLIENT_SECRET},
    {"FIREBASE_REQUEST_URI", &Configuracao::FIREBASE_REQUEST_URI},
    {"GOOGLE_OAUTH_URL", &Configuracao::GOOGLE_OAUTH_URL},
    {"GOOGLE_DEVICE_PAGE_URL", &Configuracao::GOOGLE_DEVICE_PAGE_URL},
    {"GOOGLE_APP_PASSWORD_URL", &Configuracao::GOOGLE_APP_PASSWORD_URL},
    {"CA_FILE", &Configuracao::CA_FILE},
};

// The addresses that carry tokens and passwords.
const Membro ENDERECOS_PROTEGIDOS[] = {
    {"BASE_URL", &Configuracao::BASE_URL},
    {"IDENTITY_URL", &Configuracao::IDENTITY_URL},
    {"TOKEN_URL", &Configuracao::TOKEN_URL},
    {"GOOGLE_OAUTH_URL", &Configuracao::GOOGLE_OAUTH_URL},
};

std::string minusculas(std::string texto) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of accented UTF-8 text can be as plain char.
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return texto;
}

// Names are not resolved: apart from "localhost", only a literal address counts.
bool host_local(const std::string& host) {
  if (minusculas(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The host of "scheme://[user@]host[:port][/path]", without the brackets of an IPv6 literal.
std::string host_de(const std::string& resto) {
  // Cutting at the path first keeps an '@' or ':' further on from being read as part of the host.
  // For "ana@[::1]:8787/api" this leaves "ana@[::1]:8787", then "[::1]:8787", and the result is
  // "::1".
  std::string autoridade = resto.substr(0, resto.find_first_of("/?#"));
  if (auto arroba = autoridade.rfind('@'); arroba != std::string::npos) autoridade.erase(0, arroba + 1);
  if (!autoridade.empty() && autoridade.front() == '[') {
    auto fim = autoridade.find(']');
    // An unclosed bracket gives an empty host, which the caller reports as an invalid address.
    return fim == std::string::npos ? std::string() : autoridade.substr(1, fim - 1);
  }
  return autoridade.substr(0, autoridade.find(':'));
}

// Empty when the address may carry secrets; otherwise why it may not.
std::string problema_do_endereco(const std::string& url) {
  const std::string baixo = minusculas(url);
  for (const std::string esquema : {"https://", "http://"}) {
    if (baixo.rfind(esquema, 0) != 0) continue;
    // Lowercasing works byte by byte, so the scheme's length also fits the original `url`.
    const std::string host = host_de(url.substr(esquema.size()));
    if (host.empty()) return "não é um endereço válido";
    if (esquema == "http://" && !host_local(host)) {
      return "precisa usar HTTPS (http:// só é aceito para este computador)";
    }
    return {};
  }
  return "precisa começar com https://";
}

// Applies one settings file over `cfg`; `pasta_ca` becomes this file's folder when it names CA_FILE.
void aplicar_arquivo(const std::filesystem::path& arquivo, Configuracao& cfg, std::filesystem::path& pasta_ca,
                     std::vector<std::string>& avisos) {
  const std::string nome_arquivo = arquivo.string();
  std::error_code ec;
  if (!std::filesystem::exists(arquivo, ec)) return;
  const std::optional<std::string> texto = ler_arquivo(arquivo);
  nlohmann::json dados;
  if (!texto) {
    avisos.push_back("Não foi possível ler " + nome_arquivo + "; usando os valores padrão.");
    return;
  }
  // With exceptions off, broken JSON yields a discarded value, which is not an object either, so
  // this one test covers both cases.
  if (dados = nlohmann::json::parse(*texto, nullptr, false); !dados.is_object()) {
    avisos.push_back(nome_arquivo + " não é um objeto JSON válido; usando os valores padrão.");
    return;
  }
  for (const auto& membro : MEMBROS) {
    auto valor = dados.find(membro.nome);
    if (valor == dados.end()) continue;
    if (valor->is_string()) {
      cfg.*membro.campo = valor->get<std::string>();
      // Value and folder change together, so a relative path stays tied to the last file that set
      // it.
      if (membro.campo == &Configuracao::CA_FILE) pasta_ca = arquivo.parent_path();
    } else {
      avisos.push_back(nome_arquivo + ": " + membro.nome + " precisa ser um texto; usando o valor padrão.");
    }
  }
}

}  // namespace

ResultadoConfiguracao carregar_configuracao(const std::filesystem::path& arquivo) {
  return carregar_configuracao(std::vector<std::filesystem::path>{arquivo});
}

ResultadoConfiguracao carregar_configuracao(const std::vector<std::filesystem::path>& arquivos) {
  ResultadoConfiguracao resultado;
  Configuracao& cfg = resultado.configuracao;
  std::filesystem::path pasta_ca;
  for (const auto& arquivo : arquivos) aplicar_arquivo(arquivo, cfg, pasta_ca, resultado.avisos);

  // Runs after every file is merged, so a bad address that a later file replaced raises no error.
  for (const auto& membro : ENDERECOS_PROTEGIDOS) {
    const std::string& url = cfg.*membro.campo;
    if (auto problema = problema_do_endereco(url); !problema.empty()) {
      resultado.erros.push_back("A configuração " + std::string(membro.nome) + " (\"" + url + "\") " +
                                problema + ".");
    }
  }
  // With "ca.pem" named in /etc/lumaris/configuracao.json, the stored path becomes
  // /etc/lumaris/ca.pem.
  if (!cfg.CA_FILE.empty()) {
    std::filesystem::path ca = cfg.CA_FILE;
    // A relative path means next to the settings file, not wherever the program was started.
    if (ca.is_relative()) ca = pasta_ca / ca;
    cfg.CA_FILE = ca.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ca, ec)) {
      resultado.erros.push_back(
          "A configuração CA_FILE aponta para um arquivo que não existe: " + cfg.CA_FILE + ".");
    }
  }
  return resultado;
}

LocaisPrograma locais_do_programa(const std::filesystem::path& executavel, const char* xdg_config_home,
                                  const char* home, const std::filesystem::path& configuracao_sistema) {
  // Two levels up: /opt/lumaris/bin/app gives /opt/lumaris.
  const std::filesystem::path portatil = executavel.parent_path().parent_path();
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is ignored and the home folder is tried instead.
  if (xdg_config_home != nullptr && std::filesystem::path(xdg_config_home).is_absolute()) {
    base = xdg_config_home;
  } else if (home != nullptr && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".config";
  }
  // Without any home folder the program's own folder is the only place left.
  if (::access(portatil.c_str(), W_OK) == 0 || base.empty()) {
    return {portatil, {portatil / "configuracao.json"}, false};
  }
  const std::filesystem::path pasta = base / "lumaris";
  // The system file comes first so that the user's own values override it.
  return {pasta, {configuracao_sistema, pasta / "configuracao.json"}, true};
}

LocaisPrograma locais_do_programa() {
  const char* home = std::getenv("HOME");
  std::string da_conta;
  if (home == nullptr || *home == '\0') {
    if (const passwd* conta = ::getpwuid(::getuid()); conta != nullptr && conta->pw_dir != nullptr) {
      // Copied because getpwuid's result may be overwritten by a later call; `home` then points
      // into `da_conta`, which must outlive the call below.
      da_conta = conta->pw_dir;
      home = da_conta.c_str();
    }
  }
  return locais_do_programa(std::filesystem::read_symlink("/proc/self/exe"), std::getenv("XDG_CONFIG_HOME"),
                            home);
}

std::string criar_pasta_privada(const std::filesystem::path& pasta) {
  std::filesystem::path caminho;
  // Walks from the root down, so /a/b tries "/", "/a" and "/a/b"; parts that already exist answer
  // EEXIST and are passed over.
  for (const auto& parte : pasta) {
    caminho /= parte;
    if (::mkdir(caminho.c_str(), 0700) != 0 && errno != EEXIST) {
      return "Não foi possível criar a pasta " + caminho.string() + ": " + std::strerror(errno);
    }
  }
  std::error_code ec;
  // EEXIST is also the answer when a plain file has that name, so the final path is checked here.
  if (!std::filesystem::is_directory(pasta, ec)) return pasta.string() + " não é uma pasta.";
  return {};
}

}  // namespace lumaris
