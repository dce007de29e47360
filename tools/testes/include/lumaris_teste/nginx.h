// nginx as a foreground process for the tests, with its config, pid file, logs and temporary
// files in a folder of its own, on a free loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <lumaris_teste/servidor_local.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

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

// "http://127.0.0.1:8787" -> 8787
inline int porta_da_url(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

inline bool aceita_conexao(int porta) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  auto endereco = endereco_loopback(porta);
  const bool aceitou = connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
  close(s);
  return aceitou;
}

// The files and folders of nginx's main context for a config in `pasta`: pid, error log,
// temporary files. As root nginx would hand its workers to `nobody`, who cannot enter a
// temporary folder made by root, so they stay root.
inline std::string nginx_contexto_principal(const std::filesystem::path& pasta,
                                            const std::string& processos = "1") {
  const std::string p = pasta.string();
  return std::string(geteuid() == 0 ? "user root;\n" : "") + "worker_processes " + processos + ";\npid " + p +
         "/nginx.pid;\nerror_log " + p + "/error.log warn;\n";
}

// The temporary-file folders of nginx's http context, inside `pasta`.
inline std::string nginx_pastas_temporarias(const std::filesystem::path& pasta) {
  std::string texto;
  for (const char* nome : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    texto += std::string(nome) + "_temp_path " + (pasta / nome).string() + ";\n";
  return texto;
}

class Nginx {
 public:
  // `config(pasta, porta)`: the text of nginx.conf for nginx's folder and the loopback port it
  // listens on first (the one url() names); called again with another port when that one was
  // taken meanwhile.
  using Config = std::function<std::string(const std::filesystem::path& pasta, int porta)>;

  explicit Nginx(const Config& config) {
    const char* exe = std::getenv("LUMARIS_NGINX_EXE");
    if (!exe || !*exe)
      throw std::runtime_error(
          "LUMARIS_NGINX_EXE is not set (run through ctest after "
          "scripts/instalar-dependencias.sh)");
    const auto pasta = pasta_.caminho().string();
    std::string log;
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
      porta_ = porta_livre();
      std::ofstream(pasta_.caminho() / "nginx.conf") << config(pasta_.caminho(), porta_);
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

  int porta() const { return porta_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  // What nginx wrote to its error log so far, for a failure's message.
  std::string log() const { return texto_do_arquivo(pasta_.caminho() / "error.log"); }

 private:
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

}  // namespace lumaris::teste
