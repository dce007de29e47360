// The HTTP server under lumaris-server: httplib's routing and request parsing, with its own
// connection handling so that slow or hostile clients cannot starve everyone else.
//
// - Every connection runs on a thread of an elastic pool (up to kMaximoThreads), so a few
//   slow sockets never hold the only workers.
// - At most kMaximoConexoesPorEndereco connections from one client address at a time, except
//   from the trusted reverse proxies (confiar_em), which carry many clients' requests.
// - A request's headers must arrive within kPrazoCabecalho of its first byte, and the body at
//   no less than kTaxaMinimaCorpo after that: a request has a deadline as a whole, not only
//   a time-out for each read.
// - At most kMaximoLinhasCabecalho header lines and kMaximoBytesCabecalho header bytes, and a
//   body limit that the pre-routing handler sets per path (limitar_corpo) and that holds for
//   chunked bodies too, since it counts the bytes as they are read.
// - parar() ends idle and slow connections at once; requests being handled finish.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumaris::servidor {

class ServidorHttp : public httplib::Server {
 public:
  static constexpr std::size_t kMaximoThreads = 256;
  static constexpr int kMaximoConexoesPorEndereco = 32;
  static constexpr std::chrono::seconds kPrazoCabecalho{10};
  static constexpr std::size_t kTaxaMinimaCorpo = 64 * 1024;  // bytes per second
  static constexpr std::size_t kMaximoLinhasCabecalho = 100;
  static constexpr std::size_t kMaximoBytesCabecalho = 64 * 1024;
  static constexpr std::chrono::seconds kPrazoResposta{60};
  // What a request may bring until the pre-routing handler says otherwise.
  static constexpr std::size_t kCorpoPadrao = 64 * 1024;

  ServidorHttp();
  ~ServidorHttp() override;

  // After bind: the library listens with a queue of 5, which drops the connections of a burst
  // (their SYNs are retried only after a second); the kernel's largest queue instead.
  void ampliar_fila_de_espera();

  // The reverse proxies in front of this server (peer addresses); before listening.
  void confiar_em(const std::vector<std::string>& proxies) {
    proxies_.insert(proxies.begin(), proxies.end());
  }

  // Stops listening and cuts every connection that is not inside a handler.
  void parar();

  // Called from the pre-routing handler: the most body bytes this request may bring.
  static void limitar_corpo(std::size_t bytes);
  // Called from the error handler: 413 or 431 when this thread's request was cut by a limit
  // above, else `status` as it is.
  static int status_da_falha(int status);
  // Ends the connection after the current answer (a refusal that leaves its body unread).
  static void fechar_depois_da_resposta();

 private:
  class Conexao;
  class Pool;

  bool process_and_close_socket(socket_t sock) override;
  bool entrar(const std::string& endereco);
  void sair(const std::string& endereco);

  // The connection this thread is serving, for the static calls above; set and cleared by
  // process_and_close_socket only.
  static thread_local Conexao* conexao_atual_;

  std::mutex mutex_;
  bool parando_ = false;
  std::unordered_map<std::string, int> por_endereco_;
  std::set<std::string> proxies_;
  std::set<socket_t> abertas_;
};

}  // namespace lumaris::servidor
