// The hashing workers' helper processes (lumaris-senhas): the same hashes as libsodium and as
// the workers' own code, a helper that dies is replaced, the password reaches it only through
// its socket, idle helpers end, as they do with the server, and a hash without memory is
// neither a match nor a wrong password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hash_libsodium.h"
#include "identidade/senhas.h"
#include "lumaris_teste/servidor_local.h"

namespace lumaris::servidor::teste_identidade {
namespace {

using identidade::PoolSenhas;
using identidade::senha_confere;
using identidade::SenhaSemMemoria;
using namespace std::chrono_literals;

const std::filesystem::path kAjudante = LUMARIS_AJUDANTE_SENHAS;

std::string ler_arquivo(const std::filesystem::path& caminho) {
  std::ifstream arquivo(caminho, std::ios::binary);
  std::stringstream conteudo;
  conteudo << arquivo.rdbuf();
  return conteudo.str();
}

// The children of `pai` (this process by default) that run lumaris-senhas, zombies left out.
std::vector<pid_t> ajudantes(pid_t pai_procurado = getpid()) {
  std::vector<pid_t> pids;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc")) {
    const std::string nome = entrada.path().filename();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ler_arquivo(entrada.path() / "stat");
    const auto abre = stat.find('('), fecha = stat.rfind(')');
    if (abre == std::string::npos || fecha == std::string::npos) continue;
    std::istringstream resto(stat.substr(fecha + 2));
    char estado;
    pid_t pai;
    resto >> estado >> pai;
    if (pai == pai_procurado && estado != 'Z' && stat.substr(abre + 1, fecha - abre - 1) == "lumaris-senhas")
      pids.push_back(std::stoi(nome));
  }
  return pids;
}

// Lets the running process `pid` map at most `a_mais` bytes more (no limit: std::nullopt), so
// that its next 64 MiB hash finds no memory. Set once the helper runs, because the sanitizers
// reserve their shadow memory at start.
void limitar_memoria(pid_t pid, std::optional<std::size_t> a_mais) {
  rlimit limite;
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, nullptr, &limite), 0);
  limite.rlim_cur = limite.rlim_max;
  if (a_mais) {
    std::istringstream status(ler_arquivo("/proc/" + std::to_string(pid) + "/status"));
    std::string linha;
    while (std::getline(status, linha))
      if (linha.rfind("VmSize:", 0) == 0) limite.rlim_cur = std::stoull(linha.substr(7)) * 1024 + *a_mais;
    ASSERT_NE(limite.rlim_cur, limite.rlim_max);
  }
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limite, nullptr), 0);
}

template <class Condicao>
bool ate_que(Condicao condicao) {
  for (auto limite = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limite;) {
    if (condicao()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condicao();
}

TEST(AjudanteSenhasTeste, ConfereEGeraOsMesmosHashes) {
  ASSERT_GE(sodium_init(), 0);
  PoolSenhas pool(2, 4, 30s, kAjudante);
  const std::string senha = "Senha çom acento 🙂";
  const std::string feito_no_ajudante = pool.gerar_hash(senha);
  ASSERT_EQ(ajudantes().size(), 1u);  // made in a helper, not by the worker itself
  EXPECT_EQ(feito_no_ajudante.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u);
  EXPECT_EQ(crypto_pwhash_str_needs_rehash(feito_no_ajudante.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  EXPECT_TRUE(senha_confere(feito_no_ajudante, senha));  // the workers' own code agrees
  struct Caso {
    const char* nome;
    std::string hash;
  };
  const std::vector<Caso> casos = {
      {"made in the helper", feito_no_ajudante},
      {"made by the workers' own code", identidade::gerar_hash_senha(senha)},
      {"libsodium, more memory than a work area",
       hash_libsodium(senha, 1, 96u << 20, crypto_pwhash_ALG_ARGON2ID13)},
      {"libsodium, Argon2i", hash_libsodium(senha, 3, 32u << 20, crypto_pwhash_ALG_ARGON2I13)},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_TRUE(pool.confere(caso.hash, senha));
    EXPECT_FALSE(pool.confere(caso.hash, "Senha com acento 🙂"));
  }
  const std::vector<std::string> nunca = {
      "", "$argon2id$v=19$m=65536,t=2,p=1$", feito_no_ajudante.substr(0, feito_no_ajudante.size() - 2),
      // libsodium reads up to a NUL: the text before it must not be what is checked.
      feito_no_ajudante + std::string(1, '\0') + "lixo",
      std::string(2000, 'x'),  // longer than the helper takes: the worker checks it itself
  };
  for (const auto& hash : nunca) {
    SCOPED_TRACE(hash.substr(0, 60));
    EXPECT_FALSE(pool.confere(hash, senha));
  }
  EXPECT_FALSE(pool.confere(feito_no_ajudante, std::string(5000, 's')));
  EXPECT_LE(ajudantes().size(), 2u);
}

TEST(AjudanteSenhasTeste, AjudanteQueMorreEIniciadoDeNovo) {
  PoolSenhas pool(1, 4, 30s, kAjudante);
  const std::string hash = pool.gerar_hash("senha-certa");
  auto antes = ajudantes();
  ASSERT_EQ(antes.size(), 1u);
  ASSERT_EQ(kill(antes[0], SIGKILL), 0);
  ASSERT_TRUE(ate_que([] { return ajudantes().empty(); }));
  EXPECT_TRUE(pool.confere(hash, "senha-certa"));
  EXPECT_FALSE(pool.confere(hash, "senha-errada"));
  auto depois = ajudantes();
  ASSERT_EQ(depois.size(), 1u);
  EXPECT_NE(depois[0], antes[0]);
}

TEST(AjudanteSenhasTeste, SenhaSoPeloCanal) {
  // Set here so that a helper inheriting the server's environment, or a descriptor left open
  // on exec (as a listening socket can be), would show them.
  setenv("LUMARIS_TESTE_AMBIENTE", "herdado", 1);
  const int herdavel = open("/dev/null", O_RDONLY);
  ASSERT_GE(herdavel, 0);
  PoolSenhas pool(1, 4, 30s, kAjudante);
  const std::string senha = "segredo-que-nao-aparece";
  const std::string hash = pool.gerar_hash(senha);
  EXPECT_TRUE(pool.confere(hash, senha));
  auto pids = ajudantes();
  ASSERT_EQ(pids.size(), 1u);
  const auto proc = std::filesystem::path("/proc") / std::to_string(pids[0]);
  EXPECT_EQ(ler_arquivo(proc / "cmdline"), kAjudante.string() + std::string(1, '\0'));
  EXPECT_EQ(ler_arquivo(proc / "environ"), "");
  // Only its socket, /dev/null and the server's standard error: no listening socket, database
  // or other helper's socket of the server's.
  std::vector<std::string> abertos;
  for (const auto& fd : std::filesystem::directory_iterator(proc / "fd"))
    abertos.push_back(fd.path().filename());
  std::sort(abertos.begin(), abertos.end());
  EXPECT_EQ(abertos, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(std::filesystem::read_symlink(proc / "fd" / "1"), "/dev/null");
  unsetenv("LUMARIS_TESTE_AMBIENTE");
  close(herdavel);
}

TEST(AjudanteSenhasTeste, OciosoTerminaEVoltaQuandoPrecisa) {
  PoolSenhas pool(1, 4, 50ms, kAjudante);
  const std::string hash = pool.gerar_hash("senha-certa");
  ASSERT_TRUE(ate_que([] { return ajudantes().empty(); }));
  EXPECT_TRUE(pool.confere(hash, "senha-certa"));
}

TEST(AjudanteSenhasTeste, SemAjudanteOsTrabalhadoresCalculam) {
  PoolSenhas pool(1, 4, 30s, kAjudante.parent_path() / "nao-existe");
  const std::string hash = pool.gerar_hash("senha-certa");
  EXPECT_TRUE(pool.confere(hash, "senha-certa"));
  EXPECT_FALSE(pool.confere(hash, "senha-errada"));
  EXPECT_TRUE(ajudantes().empty());
}

TEST(AjudanteSenhasTeste, SemMemoriaNemConfereNemEErrada) {
  PoolSenhas pool(1, 4, 30s, kAjudante);
  const std::string hash = pool.gerar_hash("senha-certa");
  const std::string feito_pelos_trabalhadores = identidade::gerar_hash_senha("senha-certa");
  const auto pids = ajudantes();
  ASSERT_EQ(pids.size(), 1u);
  limitar_memoria(pids[0], 16u << 20);
  for (const auto& guardado : {hash, feito_pelos_trabalhadores})
    for (const char* senha : {"senha-certa", "senha-errada"}) {
      SCOPED_TRACE(senha);
      EXPECT_THROW(pool.confere(guardado, senha), SenhaSemMemoria);
    }
  EXPECT_THROW(pool.gerar_hash("senha-nova"), SenhaSemMemoria);
  // Damaged hashes are not hashed at all: they still simply do not match.
  for (const std::string danificado : {"", "$argon2id$v=19$m=65536,t=2,p=1$", "lixo"})
    EXPECT_FALSE(pool.confere(danificado, "senha-certa"));
  // The helper that answered is kept; with its memory back it checks again.
  EXPECT_EQ(ajudantes(), pids);
  limitar_memoria(pids[0], std::nullopt);
  EXPECT_TRUE(pool.confere(hash, "senha-certa"));
  EXPECT_FALSE(pool.confere(hash, "senha-errada"));
}

TEST(AjudanteSenhasTeste, SemMemoriaOAlunoOuveOcupadoENenhumaFalhaConta) {
  lumaris::teste::ServidorLocal servidor;
  httplib::Client cliente(servidor.url());
  auto pedir = [&](const char* rota, const char* senha) {
    const std::string corpo = std::string(R"({"email": "ana@x.example", "password": ")") + senha +
                              R"(", "returnSecureToken": true})";
    auto resposta =
        cliente.Post(std::string("/v1/accounts:") + rota + "?key=lumaris-local", corpo, "application/json");
    EXPECT_TRUE(resposta);
    return resposta ? std::make_pair(resposta->status, resposta->body) : std::make_pair(0, std::string());
  };
  ASSERT_EQ(pedir("signUp", "certa1").first, 200);
  ASSERT_EQ(ajudantes(servidor.pid()).size(), 1u);
  // Every helper of the server is limited before each try: a call can still land on a new worker,
  // and so on a new helper, while the previous worker is on its way back to waiting. Such a try
  // is answered normally and is tried again.
  std::vector<pid_t> limitados;
  auto ocupado = [&](const char* senha) {
    for (pid_t pid : ajudantes(servidor.pid()))
      if (std::find(limitados.begin(), limitados.end(), pid) == limitados.end()) {
        limitar_memoria(pid, 16u << 20);
        limitados.push_back(pid);
      }
    const std::size_t antes = limitados.size();
    auto [status, corpo] = pedir("signInWithPassword", senha);
    if (status == 400 &&
        corpo.find(R"("TOO_MANY_ATTEMPTS_TRY_LATER : Too many attempts, try again later.")") !=
            std::string::npos)
      return true;
    EXPECT_GT(ajudantes(servidor.pid()).size(), antes) << corpo;
    return false;
  };
  bool certa_ocupada = false;
  for (int tentativa = 0; tentativa < 5 && !certa_ocupada; ++tentativa) certa_ocupada = ocupado("certa1");
  EXPECT_TRUE(certa_ocupada);
  // More than the 10 failures that lock an account.
  int erradas_ocupadas = 0;
  for (int tentativa = 0; tentativa < 20 && erradas_ocupadas < 11; ++tentativa)
    erradas_ocupadas += ocupado("errada");
  EXPECT_EQ(erradas_ocupadas, 11);
  for (pid_t pid : limitados) limitar_memoria(pid, std::nullopt);
  auto [status, corpo] = pedir("signInWithPassword", "certa1");
  EXPECT_EQ(status, 200) << corpo;
}

TEST(AjudanteSenhasTeste, OServidorUsaAjudantesQueTerminamComEle) {
  lumaris::teste::ServidorLocal servidor;
  httplib::Client cliente(servidor.url());
  auto resposta = cliente.Post(
      "/v1/accounts:signUp?key=lumaris-local",
      R"({"email": "ana@x.example", "password": "certa1", "returnSecureToken": true})", "application/json");
  ASSERT_TRUE(resposta);
  ASSERT_EQ(resposta->status, 200) << resposta->body;
  // lumaris-server found lumaris-senhas beside it and hashed there.
  const auto pids = ajudantes(servidor.pid());
  ASSERT_EQ(pids.size(), 1u);
  // A server that crashes leaves no helper behind, holding memory or the server's files.
  servidor.matar();
  EXPECT_TRUE(ate_que([&] {
    const std::string stat = ler_arquivo("/proc/" + std::to_string(pids[0]) + "/stat");
    const auto fecha = stat.rfind(')');
    return fecha == std::string::npos || stat.substr(fecha + 2, 1) == "Z";
  }));
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
