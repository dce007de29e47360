// The server's mail room: builds each message and hands it to SMTP on threads of its own, so
// that a slow mail server ties up at most a few request threads (the ones waiting for their
// own send) and never the rest of the API. It also keeps every sender within a rate limit, so
// that the server cannot be used to send spam; the counts are in the database, shared by
// every instance on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "email/contador_envios.h"
#include "email/mensagem_email.h"
#include "email/smtp.h"

namespace lumaris::servidor::email {

struct LimitesEnvio {
  int por_hora = 10;
  int por_dia = 50;
  std::size_t trabalhadores = 4;           // SMTP sessions at once
  std::size_t fila_maxima = 8;             // sends waiting for a free session
  std::chrono::seconds espera_na_fila{5};  // a send not started by then is given up, unsent
};

enum class Situacao {
  enviado,
  limite,   // the sender reached the hourly or daily limit; nothing was sent
  ocupado,  // every session and the queue were taken; nothing was sent
  falhou,   // the mail server refused or failed; see the ResultadoEnvio
};

struct ResultadoCarteiro {
  Situacao situacao = Situacao::enviado;
  ResultadoEnvio envio;
};

class Carteiro {
 public:
  using Relogio = std::function<std::chrono::system_clock::time_point()>;

  Carteiro(ConfigSmtp config, std::unique_ptr<ContadorEnvios> contador, LimitesEnvio limites = {},
           Relogio relogio = {});
  ~Carteiro();  // sends in progress finish; queued ones end as `ocupado`
  Carteiro(const Carteiro&) = delete;
  Carteiro& operator=(const Carteiro&) = delete;

  // Counts one send against `chave` (the sender), then blocks until the mail server took the
  // message or failed. `mensagem` must have passed recusa().
  ResultadoCarteiro enviar(const std::string& chave, Credenciais credenciais, const Mensagem& mensagem);

  // The same without waiting; failures are reported on standard error only.
  Situacao enviar_sem_esperar(const std::string& chave, Credenciais credenciais, const Mensagem& mensagem);

 private:
  struct Tarefa {
    Credenciais credenciais;
    std::string de;
    std::string para;
    std::string mime;
    std::chrono::steady_clock::time_point entrou;
    std::promise<ResultadoCarteiro> resultado;
  };

  std::future<ResultadoCarteiro> entregar(const std::string& chave, Credenciais credenciais,
                                          const Mensagem& mensagem, Situacao& recusa);
  void trabalhar();

  const ConfigSmtp config_;
  const LimitesEnvio limites_;
  Relogio relogio_;

  const std::unique_ptr<ContadorEnvios> contador_;

  std::mutex mutex_fila_;
  std::condition_variable fila_mudou_;
  std::deque<Tarefa> fila_;
  bool parar_ = false;
  std::vector<std::thread> trabalhadores_;
};

}  // namespace lumaris::servidor::email
