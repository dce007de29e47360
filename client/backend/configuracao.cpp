#include "backend/configuracao.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "backend/texto.h"

namespace lumaris {

namespace {

struct Membro {
  const char* nome;
  std::string Configuracao::*campo;
};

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
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return texto;
}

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
  std::string autoridade = resto.substr(0, resto.find_first_of("/?#"));
  if (auto arroba = autoridade.rfind('@'); arroba != std::string::npos) autoridade.erase(0, arroba + 1);
  if (!autoridade.empty() && autoridade.front() == '[') {
    auto fim = autoridade.find(']');
    return fim == std::string::npos ? std::string() : autoridade.substr(1, fim - 1);
  }
  return autoridade.substr(0, autoridade.find(':'));
}

// Empty when the address may carry secrets; otherwise why it may not.
std::string problema_do_endereco(const std::string& url) {
  const std::string baixo = minusculas(url);
  for (const std::string esquema : {"https://", "http://"}) {
    if (baixo.rfind(esquema, 0) != 0) continue;
    const std::string host = host_de(url.substr(esquema.size()));
    if (host.empty()) return "não é um endereço válido";
    if (esquema == "http://" && !host_local(host)) {
      return "precisa usar HTTPS (http:// só é aceito para este computador)";
    }
    return {};
  }
  return "precisa começar com https://";
}

}  // namespace

ResultadoConfiguracao carregar_configuracao(const std::filesystem::path& arquivo) {
  ResultadoConfiguracao resultado;
  Configuracao& cfg = resultado.configuracao;
  const std::string nome_arquivo = arquivo.string();

  std::error_code ec;
  if (std::filesystem::exists(arquivo, ec)) {
    const std::optional<std::string> texto = ler_arquivo(arquivo);
    nlohmann::json dados;
    if (!texto) {
      resultado.avisos.push_back("Não foi possível ler " + nome_arquivo + "; usando os valores padrão.");
    } else if (dados = nlohmann::json::parse(*texto, nullptr, false); !dados.is_object()) {
      resultado.avisos.push_back(nome_arquivo + " não é um objeto JSON válido; usando os valores padrão.");
    } else {
      for (const auto& membro : MEMBROS) {
        auto valor = dados.find(membro.nome);
        if (valor == dados.end()) continue;
        if (valor->is_string()) {
          cfg.*membro.campo = valor->get<std::string>();
        } else {
          resultado.avisos.push_back(nome_arquivo + ": " + membro.nome +
                                     " precisa ser um texto; usando o valor padrão.");
        }
      }
    }
  }

  for (const auto& membro : ENDERECOS_PROTEGIDOS) {
    const std::string& url = cfg.*membro.campo;
    if (auto problema = problema_do_endereco(url); !problema.empty()) {
      resultado.erros.push_back("A configuração " + std::string(membro.nome) + " (\"" + url + "\") " +
                                problema + ".");
    }
  }
  if (!cfg.CA_FILE.empty()) {
    std::filesystem::path ca = cfg.CA_FILE;
    // A relative path means next to the settings file, not wherever the program was started.
    if (ca.is_relative()) ca = arquivo.parent_path() / ca;
    cfg.CA_FILE = ca.string();
    if (!std::filesystem::is_regular_file(ca, ec)) {
      resultado.erros.push_back(
          "A configuração CA_FILE aponta para um arquivo que não existe: " + cfg.CA_FILE + ".");
    }
  }
  return resultado;
}

std::filesystem::path pasta_do_programa() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

}  // namespace lumaris
