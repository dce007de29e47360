// Password checks per second: the server's hashing pool (PoolSenhas, with its helper processes,
// and without them, its workers hashing in the server's own process) against the anchor, the
// same Argon2id check with libsodium in as many separate processes, measured in the same run.
// Also the time of one check alone and among the others.
//   lumaris-bench-senhas [SECONDS] [CLIENTS]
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

#include "identidade/senhas.h"

namespace {

using Relogio = std::chrono::steady_clock;
using namespace lumaris::servidor::identidade;

const std::string kSenha = "senha-da-medida";

double ms(Relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

struct Medida {
  double por_segundo;
  double p50_ms;
  double p99_ms;
};

// `clientes` processes, each checking with libsodium for `segundos`.
Medida anchor_processos(const std::string& hash, int clientes, double segundos) {
  std::vector<std::pair<pid_t, int>> filhos;
  for (int i = 0; i < clientes; ++i) {
    int canal[2];
    if (pipe(canal) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
      close(canal[0]);
      std::vector<double> tempos;
      const auto fim = Relogio::now() + std::chrono::duration<double>(segundos);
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
  std::vector<double> tempos;
  for (auto [pid, canal] : filhos) {
    double tempo;
    while (read(canal, &tempo, sizeof tempo) == sizeof tempo) tempos.push_back(tempo);
    close(canal);
    waitpid(pid, nullptr, 0);
  }
  return {double(tempos.size()) / segundos, percentil(tempos, 0.5), percentil(tempos, 0.99)};
}

Medida pool_threads(PoolSenhas& pool, const std::string& hash, int clientes, double segundos) {
  std::mutex mutex;
  std::vector<double> tempos;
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
      tempos.insert(tempos.end(), meus.begin(), meus.end());
    });
  }
  for (auto& t : threads) t.join();
  double decorrido = ms(Relogio::now() - inicio) / 1000;
  return {double(tempos.size()) / decorrido, percentil(tempos, 0.5), percentil(tempos, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const double segundos = argc > 1 ? std::atof(argv[1]) : 10;
  const int clientes = argc > 2 ? std::atoi(argv[2]) : 16;
  const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  const std::string hash = gerar_hash_senha(kSenha);

  const auto ajudante = ajudante_senhas_padrao();
  if (ajudante.empty()) {
    std::fprintf(stderr, "lumaris-senhas is not beside this program\n");
    return 1;
  }
  PoolSenhas pool(nucleos, 1024, std::chrono::seconds(30), ajudante);
  const Medida so = pool_threads(pool, hash, 1, segundos / 2);
  const Medida muitos = pool_threads(pool, hash, clientes, segundos);
  PoolSenhas sem_ajudante(nucleos, 1024);
  const Medida so_sem = pool_threads(sem_ajudante, hash, 1, segundos / 2);
  const Medida muitos_sem = pool_threads(sem_ajudante, hash, clientes, segundos);
  const Medida anchor_so = anchor_processos(hash, 1, segundos / 2);
  const Medida anchor = anchor_processos(hash, clientes, segundos);

  std::printf("password check, Argon2id t=2 m=64 MiB, %d clients, %u hashing workers\n", clientes, nucleos);
  const auto linha = [&](const char* nome, const Medida& um, const Medida& todos) {
    std::printf(
        "  %s: one alone p50 %.0f ms, p99 %.0f ms; %d at once p50 %.0f ms, p99 %.0f ms (p99 %.2f x alone)\n",
        nome, um.p50_ms, um.p99_ms, clientes, todos.p50_ms, todos.p99_ms, todos.p99_ms / um.p99_ms);
  };
  std::printf("  anchor, %d processes (libsodium): %.1f checks/s\n", clientes, anchor.por_segundo);
  std::printf("  pool with helper processes:       %.1f checks/s   ratio %.2f (goal >= 0.8)\n",
              muitos.por_segundo, muitos.por_segundo / anchor.por_segundo);
  std::printf("  pool without them (libargon2):    %.1f checks/s   ratio %.2f\n", muitos_sem.por_segundo,
              muitos_sem.por_segundo / anchor.por_segundo);
  linha("anchor ", anchor_so, anchor);
  linha("helpers", so, muitos);
  linha("threads", so_sem, muitos_sem);
  return 0;
}
