#include "identidade/senhas.h"

#include <argon2.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "comum/seguranca.h"
#include "identidade/formato_hash.h"
#include "identidade/protocolo_senhas.h"

namespace lumaris::servidor::identidade {

namespace {

constexpr std::uint32_t kPassadas = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kBytesAreaTrabalho = crypto_pwhash_MEMLIMIT_INTERACTIVE;
constexpr std::size_t kBytesSal = crypto_pwhash_SALTBYTES;
constexpr std::size_t kBytesHash = 32;  // what libsodium's string form carries

// The work area of the PoolSenhas worker running on this thread (empty elsewhere). libargon2's
// allocation callbacks take no user pointer, so the area is reached through the thread.
thread_local std::span<std::uint8_t> area_do_trabalhador;

int ceder_area(std::uint8_t** memoria, std::size_t bytes) {
  if (bytes > area_do_trabalhador.size()) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memoria = area_do_trabalhador.data();
  return ARGON2_OK;
}

void manter_area(std::uint8_t*, std::size_t) {}

// Argon2id over `saida` bytes; the thread's work area when it has one. Throws SenhaSemMemoria
// when the memory could not be had; false on any other failure (parameters of a damaged hash).
bool calcular(std::string_view senha, std::span<const std::uint8_t> sal, std::uint32_t passadas,
              std::uint32_t memoria_kib, std::span<std::uint8_t> saida) {
  argon2_context contexto{};
  contexto.out = saida.data();
  contexto.outlen = static_cast<std::uint32_t>(saida.size());
  // libargon2 only writes to the password when asked to clear it (flags), which we never do.
  contexto.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(senha.data()));
  contexto.pwdlen = static_cast<std::uint32_t>(senha.size());
  contexto.salt = const_cast<std::uint8_t*>(sal.data());
  contexto.saltlen = static_cast<std::uint32_t>(sal.size());
  contexto.t_cost = passadas;
  contexto.m_cost = memoria_kib;
  contexto.lanes = 1;
  contexto.threads = 1;
  contexto.version = ARGON2_VERSION_13;
  contexto.flags = ARGON2_DEFAULT_FLAGS;
  if (!area_do_trabalhador.empty()) {
    contexto.allocate_cbk = ceder_area;
    contexto.free_cbk = manter_area;
  }
  const int resultado = argon2_ctx(&contexto, Argon2_id);
  if (resultado == ARGON2_MEMORY_ALLOCATION_ERROR) throw SenhaSemMemoria();
  return resultado == ARGON2_OK;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  constexpr int kVariante = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string texto(sodium_base64_ENCODED_LEN(bytes.size(), kVariante), '\0');
  sodium_bin2base64(texto.data(), texto.size(), bytes.data(), bytes.size(), kVariante);
  texto.resize(texto.size() - 1);  // the terminating NUL
  return texto;
}

}  // namespace

std::string gerar_hash_senha(std::string_view senha) {
  iniciar_sodium();
  std::array<std::uint8_t, kBytesSal> sal;
  randombytes_buf(sal.data(), sal.size());
  std::array<std::uint8_t, kBytesHash> hash;
  if (!calcular(senha, sal, kPassadas, kMemoriaHashKiB, hash))
    throw std::runtime_error("could not hash a password");
  return std::string(kPrefixoArgon2id) + "m=" + std::to_string(kMemoriaHashKiB) +
         ",t=" + std::to_string(kPassadas) + ",p=1$" + base64(sal) + "$" + base64(hash);
}

bool senha_confere(const std::string& hash, std::string_view senha) {
  iniciar_sodium();
  auto lido = ler_hash(hash);
  if (!lido) return crypto_pwhash_str_verify(hash.c_str(), senha.data(), senha.size()) == 0;
  std::vector<std::uint8_t> calculado(lido->hash.size());
  return calcular(senha, lido->sal, lido->passadas, lido->memoria_kib, calculado) &&
         sodium_memcmp(calculado.data(), lido->hash.data(), calculado.size()) == 0;
}

// One worker's work area, mapped when the worker first needs it.
class AreaTrabalho {
 public:
  AreaTrabalho() = default;
  ~AreaTrabalho() { liberar(); }
  AreaTrabalho(const AreaTrabalho&) = delete;
  AreaTrabalho& operator=(const AreaTrabalho&) = delete;

  // False when the memory could not be had: the hash then allocates on its own.
  bool preparar() {
    if (memoria_) return true;
    void* p = mmap(nullptr, kBytesAreaTrabalho, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    memoria_ = static_cast<std::uint8_t*>(p);
    return true;
  }
  void liberar() {
    if (memoria_) munmap(memoria_, kBytesAreaTrabalho);
    memoria_ = nullptr;
  }
  std::span<std::uint8_t> bytes() const {
    return memoria_ ? std::span<std::uint8_t>(memoria_, kBytesAreaTrabalho) : std::span<std::uint8_t>();
  }

 private:
  std::uint8_t* memoria_ = nullptr;
};

// A worker's helper process, started with an empty environment and only its own path as its
// command line: the passwords travel on the socket alone.
class Ajudante {
 public:
  // Throws std::system_error when the process cannot be started.
  explicit Ajudante(const std::filesystem::path& programa) {
    int par[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0)
      throw std::system_error(errno, std::generic_category(), "socketpair");
    canal_ = par[0];
    // dup2 clears close-on-exec on the helper's end only; every other descriptor of the server
    // (sockets, databases, other helpers' ends) is closed in the helper.
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, par[1], 0);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
    // The server's request threads may block signals; the helper starts with none blocked.
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    sigset_t nenhum;
    sigemptyset(&nenhum);
    posix_spawnattr_setsigmask(&atributos, &nenhum);
    sigset_t padrao;
    sigemptyset(&padrao);
    sigaddset(&padrao, SIGPIPE);
    sigaddset(&padrao, SIGTERM);
    posix_spawnattr_setsigdefault(&atributos, &padrao);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string caminho = programa.string();
    char* argumentos[] = {const_cast<char*>(caminho.c_str()), nullptr};
    char* ambiente[] = {nullptr};
    const int erro = posix_spawn(&pid_, caminho.c_str(), &acoes, &atributos, argumentos, ambiente);
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acoes);
    close(par[1]);
    if (erro != 0) {
      close(canal_);
      throw std::system_error(erro, std::generic_category(), "posix_spawn " + caminho);
    }
  }
  ~Ajudante() {
    // Closing its socket ends the helper between requests.
    close(canal_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Ajudante(const Ajudante&) = delete;
  Ajudante& operator=(const Ajudante&) = delete;

  // Empty when the helper has gone (it died, or was killed): it is then of no further use.
  std::optional<bool> confere(std::string_view hash, std::string_view senha) {
    std::uint8_t resposta = 0;
    if (!pedir(protocolo_senhas::kPedidoConfere, hash, senha) ||
        !protocolo_senhas::ler_tudo(canal_, &resposta, sizeof resposta))
      return std::nullopt;
    if (resposta == protocolo_senhas::kSemMemoria) throw SenhaSemMemoria();
    return resposta == protocolo_senhas::kConfere;
  }
  std::optional<std::string> gerar_hash(std::string_view senha) {
    std::uint32_t bytes = 0;
    if (!pedir(protocolo_senhas::kPedidoGerar, {}, senha) ||
        !protocolo_senhas::ler_tudo(canal_, &bytes, sizeof bytes) || bytes > protocolo_senhas::kMaximoHash)
      return std::nullopt;
    std::string hash(bytes, '\0');
    if (!protocolo_senhas::ler_tudo(canal_, hash.data(), hash.size())) return std::nullopt;
    if (hash.empty()) throw SenhaSemMemoria();
    return hash;
  }

  static bool cabe(std::string_view hash, std::string_view senha) {
    return hash.size() <= protocolo_senhas::kMaximoHash && senha.size() <= protocolo_senhas::kMaximoSenha;
  }

 private:
  bool pedir(std::uint32_t pedido, std::string_view hash, std::string_view senha) {
    const protocolo_senhas::Cabecalho cabecalho{pedido, static_cast<std::uint32_t>(hash.size()),
                                                static_cast<std::uint32_t>(senha.size())};
    return protocolo_senhas::escrever_tudo(canal_, &cabecalho, sizeof cabecalho) &&
           protocolo_senhas::escrever_tudo(canal_, hash.data(), hash.size()) &&
           protocolo_senhas::escrever_tudo(canal_, senha.data(), senha.size());
  }

  pid_t pid_ = -1;
  int canal_ = -1;
};

struct PoolSenhas::Trabalhador {
  const std::filesystem::path& programa;
  AreaTrabalho area;
  std::optional<Ajudante> ajudante;

  bool confere(const std::string& hash, std::string_view senha) {
    if (Ajudante::cabe(hash, senha))
      if (auto resposta = no_ajudante([&](Ajudante& a) { return a.confere(hash, senha); })) return *resposta;
    na_area();
    return senha_confere(hash, senha);
  }
  std::string gerar_hash(std::string_view senha) {
    if (Ajudante::cabe({}, senha))
      if (auto hash = no_ajudante([&](Ajudante& a) { return a.gerar_hash(senha); })) return std::move(*hash);
    na_area();
    return gerar_hash_senha(senha);
  }
  // Stops the helper and gives the area back.
  void descansar() {
    ajudante.reset();
    area.liberar();
    area_do_trabalhador = {};
  }
  void na_area() { area_do_trabalhador = area.preparar() ? area.bytes() : std::span<std::uint8_t>(); }

  // `pedido`'s answer from the helper, started when needed; a helper found gone is started again
  // once for the same call. Empty when there is no helper to be had: the worker hashes itself.
  template <class Pedido>
  auto no_ajudante(Pedido pedido) -> decltype(pedido(std::declval<Ajudante&>())) {
    for (int tentativa = 0; tentativa < 2 && !programa.empty(); ++tentativa) {
      if (!ajudante) {
        try {
          ajudante.emplace(programa);
        } catch (const std::system_error& erro) {
          std::cerr << "identity: password helper: " << erro.what() << std::endl;
          return std::nullopt;
        }
      }
      if (auto resposta = pedido(*ajudante)) return resposta;
      ajudante.reset();
    }
    return std::nullopt;
  }
};

struct PoolSenhas::Impl {
  std::size_t maximo_trabalhadores;
  std::size_t fila_maxima;
  std::chrono::milliseconds ocioso;
  std::filesystem::path ajudante;

  std::mutex mutex;
  std::condition_variable ha_tarefa;
  std::deque<std::packaged_task<void(Trabalhador&)>> fila;
  std::vector<std::thread> trabalhadores;
  std::size_t livres = 0;       // workers waiting for a task
  std::size_t em_execucao = 0;  // tasks a worker has taken and not yet finished
  bool parar = false;

  void trabalhar() {
    Trabalhador trabalhador{ajudante, {}, {}};
    std::unique_lock trava(mutex);
    for (;;) {
      ++livres;
      if (!ha_tarefa.wait_for(trava, ocioso, [&] { return parar || !fila.empty(); })) {
        trava.unlock();
        trabalhador.descansar();
        trava.lock();
        ha_tarefa.wait(trava, [&] { return parar || !fila.empty(); });
      }
      --livres;
      if (fila.empty()) return;  // stopping, and nothing left to do
      auto tarefa = std::move(fila.front());
      fila.pop_front();
      ++em_execucao;
      trava.unlock();
      tarefa(trabalhador);
      trava.lock();
      --em_execucao;
    }
  }
};

PoolSenhas::PoolSenhas(std::size_t trabalhadores, std::size_t fila_maxima, std::chrono::milliseconds ocioso,
                       std::filesystem::path ajudante)
    : impl_(std::make_unique<Impl>()) {
  impl_->maximo_trabalhadores = std::max<std::size_t>(trabalhadores, 1);
  impl_->fila_maxima = fila_maxima;
  impl_->ocioso = ocioso;
  impl_->ajudante = std::move(ajudante);
}

PoolSenhas::~PoolSenhas() {
  {
    std::lock_guard trava(impl_->mutex);
    impl_->parar = true;
  }
  impl_->ha_tarefa.notify_all();
  for (auto& t : impl_->trabalhadores) t.join();
}

void PoolSenhas::executar(std::function<void()> tarefa) {
  executar_no_trabalhador([&](Trabalhador& trabalhador) {
    trabalhador.na_area();
    tarefa();
  });
}

void PoolSenhas::executar_no_trabalhador(std::function<void(Trabalhador&)> tarefa) {
  std::packaged_task<void(Trabalhador&)> pacote(std::move(tarefa));
  auto pronto = pacote.get_future();
  {
    std::lock_guard trava(impl_->mutex);
    if (impl_->fila.size() + impl_->em_execucao >= impl_->maximo_trabalhadores + impl_->fila_maxima)
      throw FilaSenhasCheia();
    impl_->fila.push_back(std::move(pacote));
    // Each idle worker takes one task; a task beyond those gets a new worker while there is room.
    if (impl_->fila.size() > impl_->livres && impl_->trabalhadores.size() < impl_->maximo_trabalhadores) {
      try {
        impl_->trabalhadores.emplace_back([impl = impl_.get()] { impl->trabalhar(); });
      } catch (const std::system_error&) {
        // No thread to be had: the workers already running take the task, if there are any.
        if (impl_->trabalhadores.empty()) {
          impl_->fila.pop_back();
          throw FilaSenhasCheia();
        }
      }
    } else {
      impl_->ha_tarefa.notify_one();
    }
  }
  pronto.get();
}

std::string PoolSenhas::gerar_hash(std::string_view senha) {
  std::string hash;
  executar_no_trabalhador([&](Trabalhador& trabalhador) { hash = trabalhador.gerar_hash(senha); });
  return hash;
}

bool PoolSenhas::confere(const std::string& hash, std::string_view senha) {
  bool confere = false;
  executar_no_trabalhador([&](Trabalhador& trabalhador) { confere = trabalhador.confere(hash, senha); });
  return confere;
}

std::filesystem::path ajudante_senhas_padrao() {
  std::error_code erro;
  const auto pasta = std::filesystem::read_symlink("/proc/self/exe", erro).parent_path();
  if (erro) return {};
  // In the build folder it is beside the program; the package puts it in libexec.
  for (auto ajudante : {pasta / "lumaris-senhas", pasta / "../libexec/lumaris-server/lumaris-senhas"})
    if (access(ajudante.c_str(), X_OK) == 0) return ajudante.lexically_normal();
  return {};
}

std::string normalizar_email(std::string_view email) {
  std::string saida(email);
  for (char& c : saida)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return saida;
}

bool email_valido(std::string_view email) {
  if (email.size() > kMaximoBytesEmail) return false;
  auto arroba = email.find('@');
  if (arroba == std::string_view::npos || arroba == 0 || arroba + 1 == email.size() ||
      email.find('@', arroba + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : email)
    if (c <= ' ' || c == 0x7F) return false;
  auto dominio = email.substr(arroba + 1);
  return dominio.front() != '.' && dominio.back() != '.';
}

std::string gerar_uid() {
  static constexpr std::string_view kAlfabeto =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  iniciar_sodium();
  std::string uid(28, '\0');
  for (char& c : uid) c = kAlfabeto[randombytes_uniform(static_cast<uint32_t>(kAlfabeto.size()))];
  return uid;
}

}  // namespace lumaris::servidor::identidade
