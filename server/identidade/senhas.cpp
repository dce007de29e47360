#include "identidade/senhas.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "comum/seguranca.h"

namespace lumaris::servidor::identidade {

namespace {

constexpr std::uint32_t kPassadas = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::uint32_t kMemoriaKiB = crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024;
constexpr std::size_t kBytesAreaTrabalho = crypto_pwhash_MEMLIMIT_INTERACTIVE;
constexpr std::size_t kBytesSal = crypto_pwhash_SALTBYTES;
constexpr std::size_t kBytesHash = 32;  // what libsodium's string form carries
constexpr std::string_view kPrefixo = "$argon2id$v=19$";

// The work area of the PoolSenhas worker running on this thread (empty elsewhere). libargon2's
// allocation callbacks take no user pointer, so the area is reached through the thread.
thread_local std::span<std::uint8_t> area_do_trabalhador;

int ceder_area(std::uint8_t** memoria, std::size_t bytes) {
  if (bytes > area_do_trabalhador.size()) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memoria = area_do_trabalhador.data();
  return ARGON2_OK;
}

void manter_area(std::uint8_t*, std::size_t) {}

// Argon2id over `saida` bytes; the thread's work area when it has one.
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
  return argon2_ctx(&contexto, Argon2_id) == ARGON2_OK;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  constexpr int kVariante = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string texto(sodium_base64_ENCODED_LEN(bytes.size(), kVariante), '\0');
  sodium_bin2base64(texto.data(), texto.size(), bytes.data(), bytes.size(), kVariante);
  texto.resize(texto.size() - 1);  // the terminating NUL
  return texto;
}

std::optional<std::vector<std::uint8_t>> de_base64(std::string_view texto, std::size_t minimo,
                                                   std::size_t maximo) {
  std::vector<std::uint8_t> bytes(maximo);
  std::size_t tamanho = 0;
  const char* fim = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), texto.data(), texto.size(), nullptr, &tamanho, &fim,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      fim != texto.data() + texto.size() || tamanho < minimo)
    return std::nullopt;
  bytes.resize(tamanho);
  return bytes;
}

// Reads the decimal number up to `fim` (exclusive) at the front of `texto`, and drops both.
std::optional<std::uint32_t> ler_numero(std::string_view& texto, char fim) {
  auto posicao = texto.find(fim);
  if (posicao == std::string_view::npos) return std::nullopt;
  std::uint32_t numero = 0;
  auto [ate, erro] = std::from_chars(texto.data(), texto.data() + posicao, numero);
  if (erro != std::errc() || ate != texto.data() + posicao || posicao == 0) return std::nullopt;
  texto.remove_prefix(posicao + 1);
  return numero;
}

struct HashArgon2id {
  std::uint32_t memoria_kib;
  std::uint32_t passadas;
  std::vector<std::uint8_t> sal;
  std::vector<std::uint8_t> hash;
};

// "$argon2id$v=19$m=M,t=T,p=1$SAL$HASH" with a memory cost the work area holds; anything else
// (Argon2i, several lanes, more memory, a damaged text) is left to libsodium.
std::optional<HashArgon2id> ler_hash(std::string_view texto) {
  if (texto.substr(0, kPrefixo.size()) != kPrefixo) return std::nullopt;
  texto.remove_prefix(kPrefixo.size());
  HashArgon2id lido;
  if (texto.substr(0, 2) != "m=") return std::nullopt;
  texto.remove_prefix(2);
  auto memoria = ler_numero(texto, ',');
  if (!memoria || texto.substr(0, 2) != "t=") return std::nullopt;
  texto.remove_prefix(2);
  auto passadas = ler_numero(texto, ',');
  if (!passadas || texto.substr(0, 4) != "p=1$") return std::nullopt;
  texto.remove_prefix(4);
  if (*memoria < 8 || *memoria > kMemoriaKiB || *passadas < 1) return std::nullopt;
  auto separador = texto.find('$');
  if (separador == std::string_view::npos) return std::nullopt;
  auto sal = de_base64(texto.substr(0, separador), 8, 64);
  auto hash = de_base64(texto.substr(separador + 1), 16, 64);
  if (!sal || !hash) return std::nullopt;
  return HashArgon2id{*memoria, *passadas, std::move(*sal), std::move(*hash)};
}

}  // namespace

std::string gerar_hash_senha(std::string_view senha) {
  iniciar_sodium();
  std::array<std::uint8_t, kBytesSal> sal;
  randombytes_buf(sal.data(), sal.size());
  std::array<std::uint8_t, kBytesHash> hash;
  if (!calcular(senha, sal, kPassadas, kMemoriaKiB, hash))
    throw std::runtime_error("out of memory while hashing a password");
  return std::string(kPrefixo) + "m=" + std::to_string(kMemoriaKiB) + ",t=" + std::to_string(kPassadas) +
         ",p=1$" + base64(sal) + "$" + base64(hash);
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

struct PoolSenhas::Impl {
  std::size_t maximo_trabalhadores;
  std::size_t fila_maxima;
  std::chrono::milliseconds ocioso;

  std::mutex mutex;
  std::condition_variable ha_tarefa;
  std::deque<std::packaged_task<void()>> fila;
  std::vector<std::thread> trabalhadores;
  std::size_t livres = 0;       // workers waiting for a task
  std::size_t em_execucao = 0;  // tasks a worker has taken and not yet finished
  bool parar = false;

  void trabalhar() {
    AreaTrabalho area;
    std::unique_lock trava(mutex);
    for (;;) {
      ++livres;
      if (!ha_tarefa.wait_for(trava, ocioso, [&] { return parar || !fila.empty(); })) {
        area.liberar();
        area_do_trabalhador = {};
        ha_tarefa.wait(trava, [&] { return parar || !fila.empty(); });
      }
      --livres;
      if (fila.empty()) return;  // stopping, and nothing left to do
      auto tarefa = std::move(fila.front());
      fila.pop_front();
      ++em_execucao;
      trava.unlock();
      area_do_trabalhador = area.preparar() ? area.bytes() : std::span<std::uint8_t>();
      tarefa();
      trava.lock();
      --em_execucao;
    }
  }
};

PoolSenhas::PoolSenhas(std::size_t trabalhadores, std::size_t fila_maxima, std::chrono::milliseconds ocioso)
    : impl_(std::make_unique<Impl>()) {
  impl_->maximo_trabalhadores = std::max<std::size_t>(trabalhadores, 1);
  impl_->fila_maxima = fila_maxima;
  impl_->ocioso = ocioso;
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
  std::packaged_task<void()> pacote(std::move(tarefa));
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
  executar([&] { hash = gerar_hash_senha(senha); });
  return hash;
}

bool PoolSenhas::confere(const std::string& hash, std::string_view senha) {
  bool confere = false;
  executar([&] { confere = senha_confere(hash, senha); });
  return confere;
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
