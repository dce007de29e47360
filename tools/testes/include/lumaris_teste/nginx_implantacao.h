// The nginx site shipped to operators (server/implantacao/nginx-distrito.conf), run by the tests
// and the district benchmark as it stands except for what only the machine running it decides:
// the instances' ports, loopback ports in place of 80 and 443 (and no IPv6 ones), the
// certificate files, and, when asked, a shorter wait for an answer. Every change must find its
// line, so that an edit of the shipped file cannot leave a test checking something else.
#pragma once

#include <lumaris_teste/nginx.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumaris::teste {

struct SiteDeTeste {
  int porta_http = 0;     // in place of 80 (the redirect to HTTPS)
  int porta_publica = 0;  // in place of 443
  std::vector<int> instancias;
  // Empty: the public port speaks plain HTTP (the TLS lines left out), for what lies behind
  // the TLS; teste_proxy_tls runs the same site with TLS.
  std::string certificado{};
  std::string chave{};
  std::string prazo_resposta{};  // proxy_read_timeout, when not empty
};

inline std::string site_de_teste(const std::string& modelo, const SiteDeTeste& site) {
  const bool tls = !site.certificado.empty();
  std::istringstream linhas(modelo);
  std::string saida;
  int ipv6 = 0, http = 0, publica = 0, instancias = 0, certificado = 0, chave = 0, prazo = 0;
  const std::string instancia = "server 127.0.0.1:";
  std::string resto_da_instancia;  // what follows the port on the last upstream server line
  auto mais_instancias = [&] {
    for (; instancias < static_cast<int>(site.instancias.size()); ++instancias)
      saida += "  " + instancia + std::to_string(site.instancias[instancias]) + resto_da_instancia + "\n";
  };
  for (std::string linha; std::getline(linhas, linha);) {
    const auto texto = linha.substr(std::min(linha.find_first_not_of(' '), linha.size()));
    if (texto.rfind(instancia, 0) == 0) {
      // The shipped servers, one by one, become the given instances; extra shipped ones go,
      // extra instances follow the last one with its parameters.
      resto_da_instancia = texto.substr(texto.find_first_not_of("0123456789", instancia.size()));
      if (instancias < static_cast<int>(site.instancias.size()))
        saida += "  " + instancia + std::to_string(site.instancias[instancias++]) + resto_da_instancia + "\n";
      continue;
    }
    if (!resto_da_instancia.empty()) {
      mais_instancias();
      resto_da_instancia.clear();
    }
    if (texto.rfind("listen [::]:", 0) == 0) {
      ++ipv6;
      continue;
    }
    if (texto == "listen 80;") {
      linha = "  listen 127.0.0.1:" + std::to_string(site.porta_http) + ";";
      ++http;
    } else if (texto.rfind("listen 443 ", 0) == 0) {
      linha = "  listen 127.0.0.1:" + std::to_string(site.porta_publica) + (tls ? texto.substr(10) : ";");
      ++publica;
    } else if (texto.rfind("ssl_certificate ", 0) == 0) {
      linha = "  ssl_certificate " + site.certificado + ";";
      ++certificado;
    } else if (texto.rfind("ssl_certificate_key ", 0) == 0) {
      linha = "  ssl_certificate_key " + site.chave + ";";
      ++chave;
    } else if (!site.prazo_resposta.empty() && texto.rfind("proxy_read_timeout ", 0) == 0) {
      linha = "  proxy_read_timeout " + site.prazo_resposta + ";";
      ++prazo;
    }
    if (!tls && texto.rfind("ssl_", 0) == 0) continue;
    saida += linha + "\n";
  }
  if (ipv6 != 2 || http != 1 || publica != 1 || instancias != static_cast<int>(site.instancias.size()) ||
      site.instancias.empty() || certificado != 1 || chave != 1 ||
      prazo != (site.prazo_resposta.empty() ? 0 : 1))
    throw std::runtime_error(
        "server/implantacao/nginx-distrito.conf no longer has the lines this test changes");
  return saida;
}

inline std::string site_da_implantacao() {
  const char* fontes = std::getenv("LUMARIS_FONTES");
  if (!fontes) throw std::runtime_error("LUMARIS_FONTES is not set (run through ctest)");
  return texto_do_arquivo(std::filesystem::path(fontes) / "server/implantacao/nginx-distrito.conf");
}

// nginx.conf for nginx's folder `pasta`: a minimal main config (pid, logs, temporary folders in
// `pasta`) that includes the site, written beside it as site.conf.
inline std::string nginx_conf_do_site(const std::filesystem::path& pasta, const std::string& site,
                                      const std::string& processos = "1", int conexoes = 1024) {
  std::ofstream(pasta / "site.conf") << site;
  return nginx_contexto_principal(pasta, processos) + "events {\n  worker_connections " +
         std::to_string(conexoes) + ";\n}\nhttp {\naccess_log off;\n" + nginx_pastas_temporarias(pasta) +
         "include " + (pasta / "site.conf").string() + ";\n}\n";
}

// nginx with the shipped site in front of `instancias`; `site` gives the files and the wait
// for an answer (its ports are chosen here).
class NginxDaImplantacao {
 public:
  explicit NginxDaImplantacao(const std::vector<int>& instancias, SiteDeTeste site = {}) {
    const auto modelo = site_da_implantacao();
    site.instancias = instancias;
    nginx_ = std::make_unique<Nginx>([&](const std::filesystem::path& pasta, int porta) {
      site.porta_publica = porta;
      site.porta_http = porta_livre();
      site_ = site;
      return nginx_conf_do_site(pasta, site_de_teste(modelo, site));
    });
  }

  // The public address: HTTPS when the site has a certificate.
  std::string url() const {
    return (site_.certificado.empty() ? "http" : "https") + std::string("://127.0.0.1:") +
           std::to_string(site_.porta_publica);
  }
  int porta_http() const { return site_.porta_http; }
  std::string log() const { return nginx_->log(); }

 private:
  SiteDeTeste site_;
  std::unique_ptr<Nginx> nginx_;
};

}  // namespace lumaris::teste
