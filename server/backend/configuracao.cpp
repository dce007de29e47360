/*
 * Builds the server's settings by overlaying what the caller gives on the defaults in
 * ConfigServidor. ler_linha_comando walks the arguments once and writes into a single
 * LinhaComando; a settings file met on the way goes through aplicar_arquivo_config into that same
 * object, so later values replace earlier ones. Rules that span several settings, the database
 * password and the default data folder wait until the arguments are all read. Bad input is
 * reported by throwing ErroConfiguracao, while an unknown setting name only adds a warning.
 */
#include "backend/configuracao.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "comum/utilidades.h"
#include "email/mensagem_email.h"

namespace lumaris::servidor {

namespace {

// "HOST:PORT", "[::1]:PORT"; the port is required so that a typo never silently means 8787.
void ler_endereco(const std::string& texto, ConfigServidor& config) {
  // Nothing is written to config until host and port have both passed, so a refused address leaves
  // the previous pair in place.
  std::string host;
  std::string porta;
  if (!texto.empty() && texto.front() == '[') {
    auto fim = texto.find("]:");
    if (fim == std::string::npos) throw ErroConfiguracao("--listen expects HOST:PORT, got \"" + texto + "\"");
    // For "[::1]:8787" the "]:" is at index 4, so the host is the 3 characters from index 1,
    // "::1", and the port starts at index 6. The brackets are dropped from the stored host.
    host = texto.substr(1, fim - 1);
    porta = texto.substr(fim + 2);
  } else {
    auto dois_pontos = texto.rfind(':');
    // A second colon means an IPv6 address without brackets, where the last group could not be
    // told from a port: "::1:8787" is refused.
    if (dois_pontos == std::string::npos || texto.find(':') != dois_pontos)
      throw ErroConfiguracao("--listen expects HOST:PORT, got \"" + texto + "\"");
    host = texto.substr(0, dois_pontos);
    porta = texto.substr(dois_pontos + 1);
  }
  if (host.empty()) throw ErroConfiguracao("--listen needs a host, got \"" + texto + "\"");
  // The five-digit limit keeps std::stoi from overflowing, and the digits-only test refuses signs
  // and spaces that it would accept. "99999" gets through here and fails the range check below; an
  // empty port becomes -1 and fails there too.
  bool digitos =
      !porta.empty() && porta.size() <= 5 && porta.find_first_not_of("0123456789") == std::string::npos;
  int numero = digitos ? std::stoi(porta) : -1;
  if (numero < 0 || numero > 65535) throw ErroConfiguracao("--listen: invalid port \"" + porta + "\"");
  config.host = host;
  config.porta = numero;
}

// `nome` is used only in the error message, so callers may pass a phrase such as "each of
// TRUSTED_PROXIES" for an array element.
std::string texto_de(const nlohmann::json& valor, const std::string& nome) {
  if (!valor.is_string()) throw ErroConfiguracao("setting " + nome + " must be a string");
  return valor.get<std::string>();
}

bool url_http(const std::string& url) {
  return (url.rfind("http://", 0) == 0 && url.size() > 7) ||
         (url.rfind("https://", 0) == 0 && url.size() > 8);
}

std::string ler_configuracao(const std::string& caminho) {
  auto texto = ler_arquivo(caminho);
  if (!texto) throw ErroConfiguracao("cannot read settings file " + caminho);
  return *texto;
}

}  // namespace

// Settings are applied one by one as they are checked, so when this throws, `config` may already
// hold some of the file's values and must not be used. Members the file leaves out keep what
// `config` held before.
void aplicar_arquivo_config(const std::string& texto_json, ConfigServidor& config,
                            std::vector<std::string>& avisos) {
  // With exceptions switched off, a syntax error comes back as a discarded value, which lets the
  // failure be reported as ErroConfiguracao like the others.
  auto raiz = nlohmann::json::parse(texto_json, nullptr, false);
  if (raiz.is_discarded()) throw ErroConfiguracao("the settings file is not valid JSON");
  if (!raiz.is_object()) throw ErroConfiguracao("the settings file must hold a JSON object");
  for (const auto& [nome, valor] : raiz.items()) {
    if (nome == "FIREBASE_API_KEY") {
      config.chave_api = texto_de(valor, nome);
      if (config.chave_api.empty()) throw ErroConfiguracao("FIREBASE_API_KEY must not be empty");
    } else if (nome == "PUBLIC_URL") {
      auto url = texto_de(valor, nome);
      if (!url.empty() && !url_http(url))
        throw ErroConfiguracao("PUBLIC_URL must start with http:// or https://, got \"" + url + "\"");
      while (!url.empty() && url.back() == '/') url.pop_back();
      config.url_publica = url;
    } else if (nome == "TOKEN_SOURCE") {
      auto fonte = texto_de(valor, nome);
      if (fonte != "lumaris" && fonte != "firebase" && fonte != "emulador")
        throw ErroConfiguracao("TOKEN_SOURCE must be \"lumaris\", \"firebase\" or \"emulador\", got \"" +
                               fonte + "\"");
      config.fonte_tokens = fonte;
    } else if (nome == "PROJECT_ID") {
      config.projeto_id = texto_de(valor, nome);
      if (config.projeto_id.empty()) throw ErroConfiguracao("PROJECT_ID must not be empty");
    } else if (nome == "FIREBASE_CERTS_URL") {
      auto url = texto_de(valor, nome);
      if (!url_http(url)) throw ErroConfiguracao("FIREBASE_CERTS_URL must be an http(s) address");
      config.url_certificados = url;
    } else if (nome == "GOOGLE_CLIENT_IDS") {
      if (!valor.is_array()) throw ErroConfiguracao("GOOGLE_CLIENT_IDS must be an array of strings");
      // The array replaces the list instead of extending it, which matters when a second --config
      // names the setting again; an empty array leaves no clients.
      config.clientes_google.clear();
      for (const auto& cliente : valor) {
        auto id = texto_de(cliente, "each of GOOGLE_CLIENT_IDS");
        if (id.empty()) throw ErroConfiguracao("GOOGLE_CLIENT_IDS must not hold an empty string");
        config.clientes_google.push_back(id);
      }
    } else if (nome == "GOOGLE_JWKS_URL") {
      auto url = texto_de(valor, nome);
      if (!url_http(url)) throw ErroConfiguracao("GOOGLE_JWKS_URL must be an http(s) address");
      config.url_chaves_google = url;
    } else if (nome == "SIGNING_KEY_DAYS") {
      // The type test must come first, because get on a non-number would throw the JSON library's
      // own exception. A fraction such as 30.0 is not an integer to the library and is refused.
      // The range is checked as long long, before the value is narrowed to int.
      if (!valor.is_number_integer() || valor.get<long long>() < 1 || valor.get<long long>() > 3650)
        throw ErroConfiguracao("SIGNING_KEY_DAYS must be a number of days from 1 to 3650");
      config.dias_chave_assinatura = valor.get<int>();
    } else if (nome == "PAGE_LIST_CACHE_MB") {
      // Zero is a legal value here, unlike in the other numeric settings, and the lower bound also
      // keeps a negative number from turning into a huge size_t.
      if (!valor.is_number_integer() || valor.get<long long>() < 0 || valor.get<long long>() > 65536)
        throw ErroConfiguracao("PAGE_LIST_CACHE_MB must be a number of megabytes from 0 to 65536");
      config.megabytes_listas = valor.get<std::size_t>();
    } else if (nome == "TRUSTED_PROXIES") {
      if (!valor.is_array()) throw ErroConfiguracao("TRUSTED_PROXIES must be an array of IP addresses");
      config.proxies_confiaveis.clear();
      for (const auto& item : valor) {
        auto endereco = texto_de(item, "each of TRUSTED_PROXIES");
        // Written as the connection's peer address is (e.g. "::1" for "0:0:0:0:0:0:0:1").
        unsigned char bruto[16];
        char texto[INET6_ADDRSTRLEN];
        // A colon occurs only in IPv6 text, so it picks the family. The 16-byte buffer fits an
        // IPv6 address, and IPv4 uses its first 4 bytes.
        const int familia = endereco.find(':') == std::string::npos ? AF_INET : AF_INET6;
        if (inet_pton(familia, endereco.c_str(), bruto) != 1 ||
            !inet_ntop(familia, bruto, texto, sizeof texto))
          throw ErroConfiguracao("TRUSTED_PROXIES: \"" + endereco + "\" is not an IP address");
        config.proxies_confiaveis.emplace_back(texto);
      }
    } else if (nome == "DATABASE") {
      auto banco = texto_de(valor, nome);
      if (banco != "sqlite" && banco != "postgresql")
        throw ErroConfiguracao("DATABASE must be \"sqlite\" or \"postgresql\", got \"" + banco + "\"");
      config.banco = banco;
    } else if (nome == "DATABASE_URL") {
      // Never echoed back: the string may hold a password.
      config.postgres.url = texto_de(valor, nome);
    } else if (nome == "DATABASE_PASSWORD_FILE") {
      // Only the path is kept here; ler_linha_comando reads the file once it knows that PostgreSQL
      // is the chosen database.
      config.arquivo_senha_banco = texto_de(valor, nome);
    } else if (nome == "DATABASE_POOL_SIZE") {
      if (!valor.is_number_integer() || valor.get<long long>() < 1 || valor.get<long long>() > 1000)
        throw ErroConfiguracao("DATABASE_POOL_SIZE must be a number from 1 to 1000");
      config.postgres.conexoes = valor.get<std::size_t>();
    } else if (nome == "SMTP_HOST") {
      config.smtp_host = texto_de(valor, nome);
      // The forbidden characters catch a URL or an e-mail address given in place of a bare host.
      if (config.smtp_host.empty() || config.smtp_host.find_first_of("/@ ") != std::string::npos)
        throw ErroConfiguracao("SMTP_HOST must be a host name or address, got \"" + config.smtp_host + "\"");
    } else if (nome == "SMTP_PORT") {
      if (!valor.is_number_integer() || valor.get<long long>() < 1 || valor.get<long long>() > 65535)
        throw ErroConfiguracao("SMTP_PORT must be a number from 1 to 65535");
      config.smtp_porta = valor.get<int>();
    } else if (nome == "SMTP_TLS") {
      auto modo = texto_de(valor, nome);
      if (modo != "starttls" && modo != "tls")
        throw ErroConfiguracao("SMTP_TLS must be \"starttls\" or \"tls\", got \"" + modo + "\"");
      config.smtp_tls_implicito = modo == "tls";
    } else if (nome == "SMTP_CA_FILE") {
      config.smtp_arquivo_ca = texto_de(valor, nome);
      // Opening the file now makes a wrong path stop the start instead of surfacing later; an
      // empty path is accepted without a test.
      if (!config.smtp_arquivo_ca.empty() && !std::ifstream(config.smtp_arquivo_ca))
        throw ErroConfiguracao("cannot read SMTP_CA_FILE " + config.smtp_arquivo_ca);
    } else if (nome == "SMTP_REMETENTE") {
      config.smtp_remetente = texto_de(valor, nome);
      if (!config.smtp_remetente.empty() && !email::endereco_valido(config.smtp_remetente))
        throw ErroConfiguracao("SMTP_REMETENTE must be one e-mail address, got \"" + config.smtp_remetente +
                               "\"");
    } else if (nome == "SMTP_USUARIO") {
      config.smtp_usuario = texto_de(valor, nome);
    } else if (nome == "SMTP_SENHA") {
      config.smtp_senha = texto_de(valor, nome);
    } else if (nome == "RESUMO_URL") {
      auto url = texto_de(valor, nome);
      // The key travels with every request: in clear only to a model server on this machine.
      if (!url.empty() && url.rfind("https://", 0) != 0 &&
          !(url.rfind("http://", 0) == 0 && host_loopback(host_da_url(url))))
        throw ErroConfiguracao("RESUMO_URL must be an https:// address (http:// only for a loopback host)");
      config.resumo_url = url;
    } else if (nome == "RESUMO_MODELO") {
      config.resumo_modelo = texto_de(valor, nome);
    } else if (nome == "RESUMO_CHAVE") {
      config.resumo_chave = texto_de(valor, nome);
    } else {
      // Not fatal, so a misspelt name leaves its setting at the earlier value and the warning is
      // the only sign of it.
      avisos.push_back("unknown setting " + nome + " ignored");
    }
  }
}

// Options are applied from left to right. With --config given twice, the second file overrides
// just the members it names.
LinhaComando ler_linha_comando(int argc, const char* const argv[]) {
  LinhaComando linha;
  bool pasta_dada = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves `i` past it, so the loop does not read the value as an
    // option. Whatever follows is taken as it is: in "--listen --data", the address is "--data".
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) throw ErroConfiguracao(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      // The loop goes on after --help, so a bad option later in the line still throws.
      linha.ajuda = true;
    } else if (arg == "--listen") {
      ler_endereco(valor(), linha.config);
    } else if (arg == "--data") {
      auto pasta = valor();
      if (pasta.empty()) throw ErroConfiguracao("--data needs a folder");
      linha.config.pasta_dados = pasta;
      pasta_dada = true;
    } else if (arg == "--config") {
      aplicar_arquivo_config(ler_configuracao(valor()), linha.config, linha.avisos);
    } else {
      throw ErroConfiguracao("unknown option " + arg + " (see --help)");
    }
  }
  // Checked after the loop because the two settings may come from different files, in either
  // order.
  if (!linha.config.resumo_url.empty() && linha.config.resumo_modelo.empty())
    throw ErroConfiguracao("RESUMO_URL needs RESUMO_MODELO, the model to ask");
  // Skipped for --help, so that the help text does not depend on a complete database setup or a
  // readable password file. With "sqlite" the password file is not opened at all.
  if (linha.config.banco == "postgresql" && !linha.ajuda) {
    if (linha.config.postgres.url.empty())
      throw ErroConfiguracao("DATABASE \"postgresql\" needs DATABASE_URL, a libpq connection string");
    if (!linha.config.arquivo_senha_banco.empty())
      linha.config.postgres.senha = ler_arquivo_senha(linha.config.arquivo_senha_banco);
  }
  // Worked out only when needed, since pasta_dados_padrao throws without HOME: a server started
  // with --data runs in an environment that lacks it.
  if (!pasta_dada && !linha.ajuda) linha.config.pasta_dados = pasta_dados_padrao();
  return linha;
}

std::filesystem::path pasta_dados_padrao() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the
  // choice falls to HOME.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "lumaris-server";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw ErroConfiguracao("HOME is not set; pass --data DIR");
  return std::filesystem::path(home) / ".local" / "share" / "lumaris-server";
}

// The defaults and setting names are written out by hand: keep them in step with ConfigServidor
// and aplicar_arquivo_config.
std::string texto_ajuda() {
  return "Usage: lumaris-server [--listen HOST:PORT] [--data DIR] [--config FILE]\n"
         "\n"
         "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8787; port 0 picks a free one)\n"
         "  --data DIR          folder for the database and keys (default $XDG_DATA_HOME/lumaris-server\n"
         "                      or ~/.local/share/lumaris-server; created with mode 0700)\n"
         "  --config FILE       JSON settings: FIREBASE_API_KEY, PUBLIC_URL, TOKEN_SOURCE\n"
         "                      (\"lumaris\", \"firebase\" or \"emulador\"), PROJECT_ID, "
         "FIREBASE_CERTS_URL,\n"
         "                      GOOGLE_CLIENT_IDS, GOOGLE_JWKS_URL, DATABASE (\"sqlite\" or\n"
         "                      \"postgresql\"), DATABASE_URL, DATABASE_PASSWORD_FILE, DATABASE_POOL_SIZE,\n"
         "                      RESUMO_URL, RESUMO_MODELO, RESUMO_CHAVE, SMTP_HOST, SMTP_PORT,\n"
         "                      SMTP_TLS (\"starttls\" or \"tls\"), SMTP_CA_FILE, SMTP_REMETENTE,\n"
         "                      SMTP_USUARIO, SMTP_SENHA, SIGNING_KEY_DAYS, TRUSTED_PROXIES,\n"
         "                      PAGE_LIST_CACHE_MB\n"
         "  --help              this text\n"
         "\n"
         "The first line on standard output is \"listening on http://HOST:PORT\".\n";
}

}  // namespace lumaris::servidor
