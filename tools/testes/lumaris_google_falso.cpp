// The loopback stand-in for Google's device flow as a process, for the end-to-end walks:
//   lumaris-google-falso --client-id ID --confirmar-no-poll N --sub S --email E --nome NOME
// The first line on standard output is "listening on http://127.0.0.1:PORT"; the student
// confirms at the N-th poll. SIGTERM or SIGINT end it.
#include <signal.h>

#include <iostream>
#include <map>
#include <string>

#include "lumaris_teste/google_falso.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> opcoes;
  for (int i = 1; i + 1 < argc; i += 2) opcoes[argv[i]] = argv[i + 1];
  for (const char* necessaria : {"--client-id", "--confirmar-no-poll", "--sub", "--email", "--nome"}) {
    if (!opcoes.count(necessaria)) {
      std::cerr << "lumaris-google-falso: " << necessaria << " is required\n";
      return 2;
    }
  }
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  lumaris::teste::GoogleFalso google(opcoes["--client-id"], 1);
  google.confirmar_no_poll(std::stoi(opcoes["--confirmar-no-poll"]),
                           {opcoes["--sub"], opcoes["--email"], opcoes["--nome"]});
  std::cout << "listening on " << google.url() << std::endl;
  int sinal = 0;
  sigwait(&sinais, &sinal);
  return 0;
}
