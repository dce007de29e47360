// A real SMTP server (tools/testes/servidor_smtp.py, Debian's aiosmtpd) on a free loopback port,
// with STARTTLS or implicit TLS, AUTH, and a certificate from a test CA of its own. What it
// accepts is read back as parsed by Python's e-mail package.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "servidor_local.h"

namespace lumaris::teste {

struct OpcoesSmtp {
  std::string modo = "starttls";  // or "tls"
  // The mailboxes AUTH accepts (user, password).
  std::vector<std::pair<std::string, std::string>> contas = {{"aluno@gmail.test", "abcdefghijklmnop"}};
  std::vector<std::string> recusar;  // recipients answered with 550
  bool autoassinado = false;         // a self-signed certificate that no CA file vouches for
};

class ServidorSmtp {
 public:
  explicit ServidorSmtp(OpcoesSmtp opcoes = {}) {
    const char* fontes = std::getenv("LUMARIS_FONTES");
    if (!fontes) throw std::runtime_error("LUMARIS_FONTES is not set (run through ctest)");
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(fontes) + "/tools/testes/servidor_smtp.py",
        "--pasta",          pasta_.caminho().string(),
        "--modo",           opcoes.modo};
    for (const auto& [usuario, senha] : opcoes.contas) argv.insert(argv.end(), {"--conta", usuario, senha});
    for (const auto& r : opcoes.recusar) {
      argv.push_back("--recusar");
      argv.push_back(r);
    }
    if (opcoes.autoassinado) argv.push_back("--autoassinado");
    pid_ = iniciar_processo(std::move(argv), &saida_);
    char linha[64] = {};
    if (!std::fgets(linha, sizeof linha, saida_) || std::sscanf(linha, "porta %d", &porta_) != 1) {
      encerrar_processo(pid_, SIGTERM);
      throw std::runtime_error("the test SMTP server did not start");
    }
  }
  ~ServidorSmtp() {
    encerrar_processo(pid_, SIGTERM);
    if (saida_) std::fclose(saida_);
  }
  ServidorSmtp(const ServidorSmtp&) = delete;
  ServidorSmtp& operator=(const ServidorSmtp&) = delete;

  int porta() const { return porta_; }
  // The test CA's certificate (PEM), for SMTP_CA_FILE.
  std::filesystem::path ca() const { return pasta_.caminho() / "ca.pem"; }

  // The messages accepted so far, oldest first.
  std::vector<nlohmann::json> recebidas() const {
    std::vector<nlohmann::json> lista;
    for (int n = 1;; ++n) {
      std::ifstream in(pasta_.caminho() / "recebidas" / (std::to_string(n) + ".json"));
      if (!in) return lista;
      lista.push_back(nlohmann::json::parse(in));
    }
  }

  // Waits up to `prazo` for at least `quantas` messages, for mail sent in the background.
  std::vector<nlohmann::json> esperar(std::size_t quantas,
                                      std::chrono::milliseconds prazo = std::chrono::seconds(15)) const {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    auto lista = recebidas();
    while (lista.size() < quantas && std::chrono::steady_clock::now() < fim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lista = recebidas();
    }
    return lista;
  }

 private:
  PastaTemporaria pasta_;
  pid_t pid_ = -1;
  FILE* saida_ = nullptr;
  int porta_ = 0;
};

// A socket that takes connections into its backlog and never says a word: a mail server that
// hangs.
class ServidorMudo {
 public:
  ServidorMudo() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&endereco), tamanho) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
      throw std::runtime_error("cannot listen on loopback");
    porta_ = ntohs(endereco.sin_port);
  }
  ~ServidorMudo() { ::close(fd_); }
  ServidorMudo(const ServidorMudo&) = delete;
  ServidorMudo& operator=(const ServidorMudo&) = delete;
  int porta() const { return porta_; }

 private:
  int fd_ = -1;
  int porta_ = 0;
};

// Decodes standard Base64 (the bodies the fixture reports).
inline std::string base64_decodificar(const std::string& texto) {
  static const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string saida;
  unsigned acumulado = 0;
  int bits = 0;
  for (char c : texto) {
    auto pos = alfabeto.find(c);
    if (pos == std::string::npos) continue;
    acumulado = (acumulado << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      saida.push_back(static_cast<char>((acumulado >> bits) & 0xff));
    }
  }
  return saida;
}

}  // namespace lumaris::teste
