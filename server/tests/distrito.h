// What a school district runs, on loopback: several lumaris-server instances on one database
// behind an nginx (config from tools/testes/nginx-distrito.conf.in).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

inline std::string texto_do_arquivo(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << in.rdbuf();
  return texto.str();
}

inline sockaddr_in endereco_loopback(int porta) {
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  endereco.sin_port = htons(static_cast<std::uint16_t>(porta));
  return endereco;
}

// A loopback port that was free when asked: nginx wants its port in the config file.
inline int porta_livre() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  auto endereco = endereco_loopback(0);
  socklen_t tamanho = sizeof endereco;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&endereco), tamanho) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
    if (s >= 0) close(s);
    throw std::runtime_error("no free loopback port");
  }
  close(s);
  return ntohs(endereco.sin_port);
}

inline bool aceita_conexao(int porta) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  auto endereco = endereco_loopback(porta);
  const bool aceitou = connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
  close(s);
  return aceitou;
}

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

// "http://127.0.0.1:8787" -> 8787
inline int porta_da_url(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// nginx as a foreground process with its config, pid file, logs and temporary files in a folder
// of its own, in front of the instances on `portas`.
class Nginx {
 public:
  explicit Nginx(const std::vector<int>& portas) {
    const char* exe = std::getenv("LUMARIS_NGINX_EXE");
    const char* fontes = std::getenv("LUMARIS_FONTES");
    if (!exe || !*exe || !fontes)
      throw std::runtime_error(
          "LUMARIS_NGINX_EXE or LUMARIS_FONTES is not set (run through ctest after "
          "scripts/instalar-dependencias.sh)");
    const auto modelo =
        texto_do_arquivo(std::filesystem::path(fontes) / "tools/testes/nginx-distrito.conf.in");
    const auto pasta = pasta_.caminho().string();
    std::string log;
    // The free port may be taken by someone else before nginx binds it: then another one.
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
      porta_ = porta_livre();
      escrever_config(modelo, portas);
      pid_ = iniciar_processo(
          {exe, "-p", pasta, "-c", pasta + "/nginx.conf", "-e", pasta + "/error.log", "-g", "daemon off;"},
          &saida_, pasta_.caminho() / "stderr");
      if (esperar_porta()) return;
      encerrar_processo(pid_, SIGKILL);
      fechar_saida();
      log = texto_do_arquivo(pasta_.caminho() / "error.log") + texto_do_arquivo(pasta_.caminho() / "stderr");
      if (log.find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("nginx did not start:\n" + log);
  }
  ~Nginx() {
    encerrar_processo(pid_, SIGTERM);
    fechar_saida();
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

 private:
  void escrever_config(std::string texto, const std::vector<int>& portas) {
    std::string instancias;
    // One failure takes an instance out for a second; then nginx tries it again.
    for (int porta : portas)
      instancias += "    server 127.0.0.1:" + std::to_string(porta) + " max_fails=1 fail_timeout=1s;\n";
    auto trocar = [&texto](const std::string& marca, const std::string& valor) {
      for (auto pos = texto.find(marca); pos != std::string::npos;
           pos = texto.find(marca, pos + valor.size()))
        texto.replace(pos, marca.size(), valor);
    };
    // As root nginx would hand its workers to `nobody`, who cannot enter this folder.
    trocar("@USUARIO@", geteuid() == 0 ? "user root;" : "");
    trocar("@PROCESSOS@", "1");
    trocar("@PASTA@", pasta_.caminho().string());
    trocar("@PORTA@", std::to_string(porta_));
    trocar("@INSTANCIAS@\n", instancias);
    std::ofstream(pasta_.caminho() / "nginx.conf") << texto;
  }

  bool esperar_porta() {
    for (int i = 0; i < 1000; ++i) {
      if (aceita_conexao(porta_)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void fechar_saida() {
    if (saida_) std::fclose(saida_);
    saida_ = nullptr;
  }

  PastaTemporaria pasta_;
  int porta_ = 0;
  pid_t pid_ = -1;
  FILE* saida_ = nullptr;
};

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
    nginx_ = std::make_unique<Nginx>(portas);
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
  std::unique_ptr<Nginx> nginx_;
};

}  // namespace lumaris::teste
