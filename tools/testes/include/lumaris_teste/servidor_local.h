// Test support shared by the client's and the server's suites: a real lumaris-server on a free
// loopback port with a temporary data folder, and the address of the Auth Emulator fixture.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace lumaris::teste {

// A fresh temporary folder, removed with everything in it when the object goes away.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "lumaris-XXXXXX").string();
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
    caminho_ = modelo;
  }
  ~PastaTemporaria() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  const std::filesystem::path& caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

// Base address of the Auth Emulator started by the ctest fixture, e.g. "http://127.0.0.1:9099".
inline std::string url_emulador() {
  const char* arquivo = std::getenv("LUMARIS_EMULADOR_URL_ARQUIVO");
  if (!arquivo) throw std::runtime_error("LUMARIS_EMULADOR_URL_ARQUIVO is not set (run through ctest)");
  std::ifstream in(arquivo);
  std::string url;
  if (!std::getline(in, url) || url.empty()) throw std::runtime_error("the Auth Emulator is not running");
  return url;
}

// Starts the program argv[0] with its standard output on a pipe handed back in `saida`, and its
// standard error in `erros` when one is named.
inline pid_t iniciar_processo(std::vector<std::string> argumentos, FILE** saida,
                              const std::filesystem::path& erros = {}) {
  std::vector<char*> argv;
  for (auto& a : argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);

  int canal[2];
  if (pipe(canal) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
  if (!erros.empty())
    posix_spawn_file_actions_addopen(&acoes, STDERR_FILENO, erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  posix_spawn_file_actions_addclose(&acoes, canal[0]);
  posix_spawn_file_actions_addclose(&acoes, canal[1]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  close(canal[1]);
  if (rc != 0) {
    close(canal[0]);
    throw std::runtime_error("could not start " + argumentos.front());
  }
  *saida = fdopen(canal[0], "r");
  return pid;
}

// Sends `sinal` to the child, waits up to 5 s for it to end, then kills it; `pid` becomes -1.
inline void encerrar_processo(pid_t& pid, int sinal) {
  if (pid <= 0) return;
  kill(pid, sinal);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    usleep(50'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  pid = -1;
}

// Starts lumaris-server (LUMARIS_SERVIDOR_EXE) with `argumentos` and then `mais`, its standard
// output on a pipe handed back in `saida`, and its standard error in `erros` when one is named.
inline pid_t iniciar_servidor(std::vector<std::string> argumentos, const std::vector<std::string>& mais,
                              FILE** saida, const std::filesystem::path& erros = {}) {
  const char* exe = std::getenv("LUMARIS_SERVIDOR_EXE");
  if (!exe) throw std::runtime_error("LUMARIS_SERVIDOR_EXE is not set (run through ctest)");
  argumentos.insert(argumentos.begin(), exe);
  argumentos.insert(argumentos.end(), mais.begin(), mais.end());
  return iniciar_processo(std::move(argumentos), saida, erros);
}

// Whether this run of the server suites puts the servers it starts on PostgreSQL.
inline bool teste_em_postgres() {
  const char* banco = std::getenv("LUMARIS_TESTE_BANCO");
  return banco && std::string(banco) == "postgresql";
}

// With LUMARIS_TESTE_BANCO=postgresql (the server suites' second pass), the settings file that
// puts a server with data folder `pasta` on a database of its own on the test cluster, made
// the first time and found again by a server restarted on the same folder; empty otherwise.
inline std::string config_banco_teste(const std::filesystem::path& pasta) {
  if (!teste_em_postgres()) return {};
  const auto arquivo = pasta / "banco-teste.json";
  if (std::filesystem::exists(arquivo)) return arquivo.string();
  const char* fontes = std::getenv("LUMARIS_FONTES");
  const char* cluster = std::getenv("LUMARIS_POSTGRES_DIR");
  if (!fontes || !cluster) throw std::runtime_error("LUMARIS_FONTES and LUMARIS_POSTGRES_DIR must be set");
  std::filesystem::create_directories(pasta);
  FILE* saida = nullptr;
  pid_t pid = iniciar_processo(
      {std::string(fontes) + "/tools/testes/postgres.sh", "banco", cluster, arquivo.string()}, &saida);
  std::fclose(saida);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("could not make a test database on the PostgreSQL cluster");
  return arquivo.string();
}

// Starts lumaris-server on 127.0.0.1:0 (or `endereco`) and stops it (SIGTERM, then SIGKILL) on
// destruction. The server's first line on standard output names the real address.
class ServidorLocal {
 public:
  // `erros`: a file for the server's standard error (its request log), when one is named.
  explicit ServidorLocal(std::vector<std::string> argumentos_extra = {},
                         std::filesystem::path pasta_dados = {}, const std::filesystem::path& erros = {},
                         const std::string& endereco = "127.0.0.1:0") {
    if (pasta_dados.empty()) {
      pasta_propria_ = std::make_unique<PastaTemporaria>();
      pasta_dados = pasta_propria_->caminho();
    }
    pasta_dados_ = pasta_dados;
    if (auto banco = config_banco_teste(pasta_dados); !banco.empty()) {
      argumentos_extra.push_back("--config");
      argumentos_extra.push_back(banco);
    }
    pid_ = iniciar_servidor({"--listen", endereco, "--data", pasta_dados.string()}, argumentos_extra, &saida_,
                            erros);
    std::string linha = proxima_linha();
    const std::string prefixo = "listening on ";
    if (linha.rfind(prefixo, 0) != 0) {
      parar();
      throw std::runtime_error("lumaris-server did not start: " + linha);
    }
    url_ = linha.substr(prefixo.size());
  }
  ~ServidorLocal() { parar(); }
  ServidorLocal(const ServidorLocal&) = delete;
  ServidorLocal& operator=(const ServidorLocal&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& url() const { return url_; }
  const std::filesystem::path& pasta_dados() const { return pasta_dados_; }
  pid_t pid() const { return pid_; }

  // Reads the server's next line of standard output (empty at its end); blocks.
  std::string proxima_linha() {
    std::string linha;
    if (!saida_) return linha;
    int c;
    while ((c = std::fgetc(saida_)) != EOF && c != '\n') linha.push_back(static_cast<char>(c));
    return linha;
  }

  // Ends the server as a crash would (SIGKILL), without a clean shutdown.
  void matar() { encerrar(SIGKILL); }

  void parar() { encerrar(SIGTERM); }

 private:
  void encerrar(int sinal) {
    encerrar_processo(pid_, sinal);
    if (saida_) {
      std::fclose(saida_);
      saida_ = nullptr;
    }
  }

  std::unique_ptr<PastaTemporaria> pasta_propria_;
  std::filesystem::path pasta_dados_;
  pid_t pid_ = -1;
  FILE* saida_ = nullptr;
  std::string url_;
};

}  // namespace lumaris::teste
