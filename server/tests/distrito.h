// What a school district runs, on loopback: several lumaris-server instances on one database
// behind an nginx running the site shipped to operators (server/implantacao/nginx-distrito.conf),
// on plain HTTP: the TLS in front is teste_proxy_tls's.
#pragma once

#include <lumaris_teste/nginx_implantacao.h>
#include <lumaris_teste/servidor_local.h>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumaris::teste {

// The command-line arguments that give a server with data folder `pasta` the settings
// `membros`: on PostgreSQL they join the test database's settings file, which ServidorLocal
// passes itself.
inline std::vector<std::string> config_do_servidor(const std::filesystem::path& pasta,
                                                   const nlohmann::json& membros) {
  if (teste_em_postgres()) {
    const std::filesystem::path arquivo = config_banco_teste(pasta);
    auto config = nlohmann::json::parse(texto_do_arquivo(arquivo));
    config.update(membros);
    std::ofstream(arquivo) << config.dump();
    return {};
  }
  std::filesystem::create_directories(pasta);
  std::ofstream(pasta / "servidor.json") << membros.dump();
  return {"--config", (pasta / "servidor.json").string()};
}

// `quantas` instances on one database, started one after another, and nginx in front of them.
// The notebooks are in the test database (PostgreSQL in the suite's second pass).
class Distrito {
 public:
  explicit Distrito(std::size_t quantas = 3) : instancias_(quantas), partidas_(quantas, 0) {
    // nginx connects from loopback and names each client in X-Forwarded-For.
    argumentos_ =
        config_do_servidor(pasta_dados(0), {{"TRUSTED_PROXIES", nlohmann::json::array({"127.0.0.1"})}});
    std::vector<int> portas;
    for (std::size_t i = 0; i < quantas; ++i) {
      if (i > 0 && teste_em_postgres()) {
        // As on machines of their own: the same database settings, and the first instance's
        // key, which encrypts the signing keys in the database.
        std::filesystem::create_directories(pasta_dados(i));
        for (const char* arquivo : {"banco-teste.json", "cofre.chave"})
          std::filesystem::copy_file(pasta_dados(0) / arquivo, pasta_dados(i) / arquivo);
      }
      iniciar(i, "127.0.0.1:0");
      portas.push_back(porta_da_url(instancias_[i]->url()));
    }
    nginx_ = std::make_unique<NginxDaImplantacao>(portas);
  }

  // nginx's address: where the clients go.
  std::string url() const { return nginx_->url(); }
  std::string url_instancia(std::size_t i) const { return instancias_[i]->url(); }
  std::size_t quantas() const { return instancias_.size(); }

  void matar(std::size_t i) { instancias_[i]->matar(); }

  // Starts instance `i` again on the address it had, as a service manager would.
  void reiniciar(std::size_t i) {
    const auto endereco = "127.0.0.1:" + std::to_string(porta_da_url(instancias_[i]->url()));
    instancias_[i].reset();
    iniciar(i, endereco);
  }

  // Requests instance `i` answered since it last started: its request log has a line for each.
  std::size_t pedidos_atendidos(std::size_t i) const {
    std::istringstream linhas(texto_do_arquivo(log(i)));
    std::size_t total = 0;
    for (std::string linha; std::getline(linhas, linha);)
      if (linha.rfind("GET ", 0) == 0 || linha.rfind("POST ", 0) == 0) ++total;
    return total;
  }

 private:
  // On PostgreSQL each instance has a data folder of its own; SQLite instances share one.
  std::filesystem::path pasta_dados(std::size_t i) const {
    return pasta_.caminho() / (teste_em_postgres() ? "dados-" + std::to_string(i) : std::string("dados"));
  }

  std::filesystem::path log(std::size_t i) const {
    return pasta_.caminho() /
           ("instancia-" + std::to_string(i) + "-" + std::to_string(partidas_[i]) + ".log");
  }

  void iniciar(std::size_t i, const std::string& endereco) {
    ++partidas_[i];
    instancias_[i] = std::make_unique<ServidorLocal>(argumentos_, pasta_dados(i), log(i), endereco);
  }

  PastaTemporaria pasta_;
  std::vector<std::unique_ptr<ServidorLocal>> instancias_;
  std::vector<int> partidas_;
  std::vector<std::string> argumentos_;
  std::unique_ptr<NginxDaImplantacao> nginx_;
};

}  // namespace lumaris::teste
