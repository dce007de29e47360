// Password checks per second: the server's hashing pool (PoolSenhas, with its helper processes,
// and without them, its workers hashing in the server's own process) against the anchor, the
// same Argon2id check with libsodium in as many separate processes, measured in the same run.
// Also the time of one check alone and among the others.
//   lumaris-bench-senhas [--anchor] [SECONDS] [CLIENTS]
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "identidade/protocolo_senhas.h"
#include "identidade/senhas.h"

namespace {

using Relogio = std::chrono::steady_clock;
using namespace lumaris::servidor::identidade;
using protocolo_senhas::ler_tudo;

const std::string kSenha = "senha-da-medida";

double ms(Relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

// Checks timed in one or more rounds: their durations and the wall time the rounds took, from
// the first start to the last check's end (a check started before the end of a round counts).
struct Medida {
  std::vector<double> tempos;
  double segundos = 0;
  double por_segundo() const { return segundos > 0 ? double(tempos.size()) / segundos : 0; }
  double p50_ms() const { return percentil(tempos, 0.5); }
  double p99_ms() const { return percentil(tempos, 0.99); }
};

// `clientes` processes, each checking with libsodium for `segundos`.
void anchor_processos(Medida& medida, const std::string& hash, int clientes, double segundos) {
  const auto inicio = Relogio::now();
  std::vector<std::pair<pid_t, int>> filhos;
  for (int i = 0; i < clientes; ++i) {
    int canal[2];
    if (pipe(canal) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
      close(canal[0]);
      std::vector<double> tempos;
      const auto fim = inicio + std::chrono::duration<double>(segundos);
      while (Relogio::now() < fim) {
        auto antes = Relogio::now();
        if (crypto_pwhash_str_verify(hash.c_str(), kSenha.data(), kSenha.size()) != 0) _exit(1);
        tempos.push_back(ms(Relogio::now() - antes));
      }
      const auto bytes = static_cast<ssize_t>(tempos.size() * sizeof(double));
      if (write(canal[1], tempos.data(), static_cast<std::size_t>(bytes)) != bytes) _exit(1);
      _exit(0);
    }
    close(canal[1]);
    filhos.emplace_back(pid, canal[0]);
  }
  for (auto [pid, canal] : filhos) {
    double tempo;
    while (read(canal, &tempo, sizeof tempo) == sizeof tempo) medida.tempos.push_back(tempo);
    close(canal);
    waitpid(pid, nullptr, 0);
  }
  medida.segundos += ms(Relogio::now() - inicio) / 1000;
}

// The anchor's processes are forked by a small process started before the pools: forked from
// this one they would copy the page tables of the in-process pool's work areas (15 x 64 MiB)
// and pay for that at every start and exit.
class LancadorAnchor {
 public:
  explicit LancadorAnchor(const std::string& hash) {
    int pedidos[2], respostas[2];
    if (pipe(pedidos) != 0 || pipe(respostas) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ == 0) {
      close(pedidos[1]);
      close(respostas[0]);
      std::pair<int, double> pedido;
      while (read(pedidos[0], &pedido, sizeof pedido) == sizeof pedido) {
        Medida medida;
        anchor_processos(medida, hash, pedido.first, pedido.second);
        const std::size_t n = medida.tempos.size();
        if (write(respostas[1], &medida.segundos, sizeof medida.segundos) < 0 ||
            write(respostas[1], &n, sizeof n) < 0 ||
            write(respostas[1], medida.tempos.data(), n * sizeof(double)) < 0)
          _exit(1);
      }
      _exit(0);
    }
    close(pedidos[0]);
    close(respostas[1]);
    pedidos_ = pedidos[1];
    respostas_ = respostas[0];
  }
  ~LancadorAnchor() {
    close(pedidos_);
    close(respostas_);
    waitpid(pid_, nullptr, 0);
  }
  void medir(Medida& medida, int clientes, double segundos) {
    const std::pair<int, double> pedido{clientes, segundos};
    if (write(pedidos_, &pedido, sizeof pedido) != sizeof pedido) std::exit(1);
    double decorrido = 0;
    std::size_t n = 0;
    if (!ler_tudo(respostas_, &decorrido, sizeof decorrido) || !ler_tudo(respostas_, &n, sizeof n))
      std::exit(1);
    std::vector<double> tempos(n);
    if (!ler_tudo(respostas_, tempos.data(), n * sizeof(double))) std::exit(1);
    medida.segundos += decorrido;
    medida.tempos.insert(medida.tempos.end(), tempos.begin(), tempos.end());
  }

 private:
  pid_t pid_;
  int pedidos_;
  int respostas_;
};

void pool_threads(Medida& medida, PoolSenhas& pool, const std::string& hash, int clientes, double segundos) {
  std::mutex mutex;
  std::vector<std::thread> threads;
  const auto inicio = Relogio::now();
  const auto fim = inicio + std::chrono::duration<double>(segundos);
  for (int i = 0; i < clientes; ++i) {
    threads.emplace_back([&] {
      std::vector<double> meus;
      while (Relogio::now() < fim) {
        auto antes = Relogio::now();
        if (!pool.confere(hash, kSenha)) std::exit(1);
        meus.push_back(ms(Relogio::now() - antes));
      }
      std::lock_guard trava(mutex);
      medida.tempos.insert(medida.tempos.end(), meus.begin(), meus.end());
    });
  }
  for (auto& t : threads) t.join();
  medida.segundos += ms(Relogio::now() - inicio) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  // --anchor: the anchor alone, for a measure that takes turns with it (scripts/medir.sh).
  const bool so_anchor = argc > 1 && std::string(argv[1]) == "--anchor";
  if (so_anchor) {
    --argc;
    ++argv;
  }
  const double segundos = argc > 1 ? std::atof(argv[1]) : 10;
  const int clientes = argc > 2 ? std::atoi(argv[2]) : 16;
  const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  const std::string hash = gerar_hash_senha(kSenha);
  if (so_anchor) {
    Medida anchor;
    anchor_processos(anchor, hash, clientes, segundos);
    std::printf("anchor, %d processes (libsodium): %.1f checks/s\n", clientes, anchor.por_segundo());
    return 0;
  }

  LancadorAnchor lancador(hash);
  const auto ajudante = ajudante_senhas_padrao();
  if (ajudante.empty()) {
    std::fprintf(stderr, "lumaris-senhas is not beside this program\n");
    return 1;
  }
  PoolSenhas pool(nucleos, 1024, std::chrono::seconds(30), ajudante);
  PoolSenhas sem_ajudante(nucleos, 1024);
  // The machine's load drifts: the three take turns in rounds of about 3 s, so each sees the same.
  const int rodadas = std::max(1, static_cast<int>(segundos / 3 + 0.5));
  const double rodada = segundos / rodadas;
  Medida so, muitos, so_sem, muitos_sem, anchor_so, anchor;
  for (int i = 0; i < rodadas; ++i) {
    pool_threads(so, pool, hash, 1, rodada / 2);
    pool_threads(muitos, pool, hash, clientes, rodada);
    pool_threads(so_sem, sem_ajudante, hash, 1, rodada / 2);
    pool_threads(muitos_sem, sem_ajudante, hash, clientes, rodada);
    lancador.medir(anchor_so, 1, rodada / 2);
    lancador.medir(anchor, clientes, rodada);
  }

  std::printf("password check, Argon2id t=2 m=64 MiB, %d clients, %u hashing workers, %d rounds of %.1f s\n",
              clientes, nucleos, rodadas, rodada);
  const auto linha = [&](const char* nome, const Medida& um, const Medida& todos) {
    std::printf(
        "  %s: one alone p50 %.0f ms, p99 %.0f ms; %d at once p50 %.0f ms, p99 %.0f ms (p99 %.2f x alone)\n",
        nome, um.p50_ms(), um.p99_ms(), clientes, todos.p50_ms(), todos.p99_ms(),
        todos.p99_ms() / um.p99_ms());
  };
  std::printf("  anchor, %d processes (libsodium): %.1f checks/s\n", clientes, anchor.por_segundo());
  std::printf("  pool with helper processes:       %.1f checks/s   ratio %.2f (goal >= 0.8)\n",
              muitos.por_segundo(), muitos.por_segundo() / anchor.por_segundo());
  std::printf("  pool without them (libargon2):    %.1f checks/s   ratio %.2f\n", muitos_sem.por_segundo(),
              muitos_sem.por_segundo() / anchor.por_segundo());
  linha("anchor ", anchor_so, anchor);
  linha("helpers", so, muitos);
  linha("threads", so_sem, muitos_sem);
  return 0;
}
