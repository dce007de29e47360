// lumaris-server: the Lumaris backend and identity service in one process.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "backend/aplicacao.h"
#include "identidade/senhas.h"

int main(int argc, char* argv[]) {
  using namespace lumaris::servidor;
  LinhaComando linha;
  try {
    linha = ler_linha_comando(argc, argv);
  } catch (const ErroConfiguracao& erro) {
    std::cerr << "lumaris-server: " << erro.what() << "\n";
    return 2;
  }
  if (linha.ajuda) {
    std::cout << texto_ajuda();
    return 0;
  }
  for (const auto& aviso : linha.avisos) std::cerr << "lumaris-server: warning: " << aviso << "\n";
  if (linha.config.fonte_tokens == "lumaris" && identidade::ajudante_senhas_padrao().empty())
    std::cerr << "lumaris-server: warning: lumaris-senhas was not found beside this program or in "
                 "../libexec/lumaris-server; passwords are hashed in the server's own threads, which is "
                 "slower under load\n";

  // SQLite's memory statistics take one process-wide lock on every allocation, which makes
  // concurrent searches (FTS5 ranking allocates a lot) wait on each other. Must precede any open.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

  // Answers of a few hundred KB (a long page list) would each be mapped and unmapped by malloc:
  // page faults on every request, and every unmap stops the other threads to flush their TLBs.
  // Blocks up to 8 MiB come from the threads' heaps instead, which keep up to 16 MiB free.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);

  // Blocked before any thread exists, so that only the waiting thread below receives them.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  try {
    Aplicacao aplicacao(linha.config);
    std::cout << "listening on " << aplicacao.endereco() << std::endl;

    std::atomic<bool> sinal_recebido{false};
    std::thread espera([&] {
      int sinal = 0;
      sigwait(&sinais, &sinal);
      sinal_recebido = true;
      aplicacao.parar();
    });
    bool ok = aplicacao.executar();
    if (!sinal_recebido) kill(getpid(), SIGTERM);  // wakes the waiting thread
    espera.join();
    return ok ? 0 : 1;
  } catch (const ErroConfiguracao& erro) {
    std::cerr << "lumaris-server: " << erro.what() << "\n";
    return 2;
  } catch (const std::exception& erro) {
    std::cerr << "lumaris-server: " << erro.what() << "\n";
    return 1;
  }
}
