/*
 * Runs httplib's request parser over a stream of its own, so that waiting time, header size, body
 * size and connections per address are bounded while a request is read. A pool worker admits the
 * socket by its address, serves its requests in a loop and closes it. During that loop a
 * thread-local pointer leads to the connection, which is how code running inside a handler sets
 * the body limit, asks for closing or learns why reading failed. The address counts, the open
 * sockets and the stop flag share one mutex.
 */
#include "backend/servidor_http.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace lumaris::servidor {

namespace {

using Relogio = std::chrono::steady_clock;

// Gives the client's address when `do_par` is set and the local one otherwise; an empty text and
// port 0 when the socket cannot tell.
std::pair<std::string, int> endereco_de(int fd, bool do_par) {
  sockaddr_storage endereco{};
  socklen_t tamanho = sizeof endereco;
  auto* bruto = reinterpret_cast<sockaddr*>(&endereco);
  if ((do_par ? getpeername(fd, bruto, &tamanho) : getsockname(fd, bruto, &tamanho)) != 0) return {"", 0};
  char texto[INET6_ADDRSTRLEN] = "";
  if (endereco.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&endereco);
    inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof texto);
    return {texto, ntohs(v4->sin_port)};
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&endereco);
  inet_ntop(AF_INET6, &v6->sin6_addr, texto, sizeof texto);
  return {texto, ntohs(v6->sin6_port)};
}

// Waits until `fd` is ready for `eventos` or `prazo` passes.
bool esperar(int fd, short eventos, Relogio::time_point prazo) {
  for (;;) {
    // Computed again on each turn, so an interrupted poll does not extend the deadline. The cast
    // truncates: less than a millisecond left counts as expired.
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count();
    if (resta <= 0) return false;
    pollfd p{fd, eventos, 0};
    // One poll lasts a minute at most, which keeps the value within an int; a longer wait takes
    // several turns.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(resta, 1000 * 60)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// A refused connection gets a short answer that needs no reading of its request.
void recusar(int fd) {
  static const std::string corpo =
      R"({"sucesso": false, "erro": "O servidor está ocupado. Tente de novo em instantes."})";
  const std::string resposta =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\nRetry-After: "
      "5\r\nConnection: close\r\nContent-Length: " +
      std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
  // MSG_DONTWAIT keeps a client that does not read from holding the worker, and MSG_NOSIGNAL turns
  // a closed peer into an error instead of SIGPIPE.
  [[maybe_unused]] auto enviados = ::send(fd, resposta.data(), resposta.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// After a refusal whose body stays unread: the answer is out, so say that no more comes, and
// read and drop what the client still sends for a little while, so that a client that writes
// its whole body before reading sees the refusal instead of a reset connection.
void descartar_resto(int fd) {
  ::shutdown(fd, SHUT_WR);
  // Two bounds end the draining, whichever comes first: 32 MiB read or two seconds passed, so a
  // client that keeps sending cannot hold the worker.
  constexpr std::size_t kMaximo = 32 * 1024 * 1024;
  const auto prazo = Relogio::now() + std::chrono::seconds(2);
  char lixo[64 * 1024];
  for (std::size_t lidos = 0; lidos < kMaximo && esperar(fd, POLLIN, prazo);) {
    auto n = ::recv(fd, lixo, sizeof lixo, 0);
    if (n <= 0) return;
    lidos += static_cast<std::size_t>(n);
  }
}

}  // namespace

// One client connection as httplib's parser sees it: reads through a buffer, counting each
// request's header lines and body bytes against the limits, and every wait bounded by the
// request's deadline.
class ServidorHttp::Conexao final : public httplib::Stream {
 public:
  enum class Falha { nenhuma, tempo, cabecalho, corpo };

  Conexao(int fd, std::chrono::seconds espera_leitura, std::chrono::seconds espera_escrita)
      : fd_(fd), espera_leitura_(espera_leitura), espera_escrita_(espera_escrita) {}

  // Waits for the first byte of the next request, at most `espera`.
  bool esperar_pedido(std::chrono::seconds espera) {
    // Bytes left in the buffer may already belong to the next request; polling the socket alone
    // would miss them.
    return inicio_ < fim_ || esperar(fd_, POLLIN, Relogio::now() + espera);
  }

  // Resets the counters and clocks but keeps the buffer, which may hold the start of this request.
  // The body limit returns to its default, so a limit set for one request does not carry over to
  // the next. `falha_` stays as it is, because the connection loop ends on a failure.
  void comecar_pedido() {
    inicio_pedido_ = Relogio::now();
    inicio_resposta_.reset();
    em_cabecalho_ = true;
    linha_vazia_ = true;
    linhas_ = bytes_cabecalho_ = corpo_lido_ = 0;
    limite_corpo_ = kCorpoPadrao;
  }

  bool is_readable() const override { return inicio_ < fim_ || esperar(fd_, POLLIN, prazo_leitura()); }

  bool is_writable() const override { return esperar(fd_, POLLOUT, prazo_escrita()); }

  // Once a failure is recorded, every later read returns -1. A return of 0 is the client's orderly
  // close.
  ssize_t read(char* destino, size_t tamanho) override {
    if (falha_ != Falha::nenhuma) return -1;
    if (inicio_ == fim_) {
      if (!esperar(fd_, POLLIN, prazo_leitura())) {
        falha_ = Falha::tempo;
        return -1;
      }
      ssize_t lidos = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (lidos <= 0) return lidos;
      inicio_ = 0;
      fim_ = static_cast<std::size_t>(lidos);
    }
    std::size_t n = std::min(tamanho, fim_ - inicio_);
    // Counts just the bytes about to be handed over; what remains in the buffer is counted when it
    // is read, possibly as part of the next request.
    if (!contar(buffer_ + inicio_, n)) return -1;
    std::memcpy(destino, buffer_ + inicio_, n);
    inicio_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* origem, size_t tamanho) override {
    // The answer's clock starts at its first write, so the time a handler spends before that is
    // not charged to it.
    if (!inicio_resposta_) inicio_resposta_ = Relogio::now();
    if (!is_writable()) return -1;
    return ::send(fd_, origem, tamanho, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& porta) const override {
    std::tie(ip, porta) = endereco_de(fd_, true);
  }
  void get_local_ip_and_port(std::string& ip, int& porta) const override {
    std::tie(ip, porta) = endereco_de(fd_, false);
  }
  socket_t socket() const override { return fd_; }

  Falha falha() const { return falha_; }
  std::size_t limite_corpo_ = 0;
  bool fechar_ = false;

 private:
  // The header has a fixed total time. The body's deadline moves forward with what has arrived:
  // after 10 times kTaxaMinimaCorpo bytes, 10 * 1000 = 10000 ms have been added to
  // kPrazoCabecalho, so a steady client may take long while a trickling one runs out. A single
  // wait is also capped by `espera_leitura_`.
  Relogio::time_point prazo_leitura() const {
    auto prazo = inicio_pedido_ + kPrazoCabecalho;
    if (!em_cabecalho_)
      prazo =
          fim_cabecalho_ + kPrazoCabecalho + std::chrono::milliseconds(corpo_lido_ * 1000 / kTaxaMinimaCorpo);
    return std::min(prazo, Relogio::now() + espera_leitura_);
  }

  Relogio::time_point prazo_escrita() const {
    auto agora = Relogio::now();
    return std::min(inicio_resposta_.value_or(agora) + kPrazoResposta, agora + espera_escrita_);
  }

  // Finds the end of the header by looking for an empty line, across reads of whatever size. In
  // "A: b\r\n\r\n" the letters clear `linha_vazia_`, the first \n sets it again, \r leaves it
  // alone, and the second \n ends the header with `linhas_` at 2. The n - i bytes after that point
  // count as body.
  bool contar(const char* bytes, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && em_cabecalho_; ++i) {
      ++bytes_cabecalho_;
      if (bytes[i] == '\n') {
        ++linhas_;
        if (linha_vazia_) {
          em_cabecalho_ = false;
          fim_cabecalho_ = Relogio::now();
        }
        linha_vazia_ = true;
      } else if (bytes[i] != '\r') {
        linha_vazia_ = false;
      }
    }
    if (linhas_ > kMaximoLinhasCabecalho || bytes_cabecalho_ > kMaximoBytesCabecalho) {
      falha_ = Falha::cabecalho;
      return false;
    }
    corpo_lido_ += n - i;
    if (corpo_lido_ > limite_corpo_) {
      falha_ = Falha::corpo;
      return false;
    }
    return true;
  }

  int fd_;
  std::chrono::seconds espera_leitura_;
  std::chrono::seconds espera_escrita_;
  char buffer_[16 * 1024];
  std::size_t inicio_ = 0;
  std::size_t fim_ = 0;
  Falha falha_ = Falha::nenhuma;

  Relogio::time_point inicio_pedido_;
  Relogio::time_point fim_cabecalho_;
  std::optional<Relogio::time_point> inicio_resposta_;
  bool em_cabecalho_ = true;
  bool linha_vazia_ = true;
  std::size_t linhas_ = 0;
  std::size_t bytes_cabecalho_ = 0;
  std::size_t corpo_lido_ = 0;
};

// Threads made as connections need them, up to kMaximoThreads, so that connections that wait
// on slow clients never leave new ones without a worker.
class ServidorHttp::Pool final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> tarefa) override {
    std::lock_guard trava(mutex_);
    tarefas_.push_back(std::move(tarefa));
    // A worker that was signalled but has not woken yet still counts as idle, and its task still
    // counts as queued, so the comparison holds: with one idle worker and two tasks queued, a new
    // thread is made.
    if (tarefas_.size() > ociosas_ && threads_.size() < kMaximoThreads)
      threads_.emplace_back([this] { trabalhar(); });
    sinal_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard trava(mutex_);
      fim_ = true;
    }
    sinal_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  void trabalhar() {
    std::unique_lock trava(mutex_);
    for (;;) {
      ++ociosas_;
      sinal_.wait(trava, [&] { return fim_ || !tarefas_.empty(); });
      --ociosas_;
      // Reached empty only when stopping, so the tasks already queued are run before the worker
      // ends.
      if (tarefas_.empty()) return;
      auto tarefa = std::move(tarefas_.front());
      tarefas_.pop_front();
      // The task runs unlocked; otherwise one connection would block the queue for as long as it
      // lasts.
      trava.unlock();
      tarefa();
      trava.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable sinal_;
  std::deque<std::function<void()>> tarefas_;
  std::vector<std::thread> threads_;
  std::size_t ociosas_ = 0;
  bool fim_ = false;
};

// Each worker serves one connection at a time, so a pointer per thread is enough to find it; it is
// null outside the connection loop.
thread_local ServidorHttp::Conexao* ServidorHttp::conexao_atual_ = nullptr;

ServidorHttp::ServidorHttp() {
  // httplib takes ownership of the queue it is handed and shuts it down when listening ends.
  new_task_queue = [] { return new Pool(); };
}

ServidorHttp::~ServidorHttp() = default;

// Calling listen again on a bound socket sets a new backlog, so `svr_sock_` must exist by now.
void ServidorHttp::ampliar_fila_de_espera() { ::listen(svr_sock_, SOMAXCONN); }

void ServidorHttp::parar() {
  {
    std::lock_guard trava(mutex_);
    parando_ = true;
    // Wakes every connection waiting to read; one inside a handler still writes its answer.
    for (int fd : abertas_) ::shutdown(fd, SHUT_RD);
  }
  stop();
}

// Applies to the current request and has to be set before its body is read, since the limit is
// compared as bytes arrive.
void ServidorHttp::limitar_corpo(std::size_t bytes) {
  if (conexao_atual_) conexao_atual_->limite_corpo_ = bytes;
}

// Replaces the parser's general status with the one that tells which limit was passed; a timeout
// keeps the given status.
int ServidorHttp::status_da_falha(int status) {
  if (!conexao_atual_) return status;
  switch (conexao_atual_->falha()) {
    case Conexao::Falha::corpo:
      return 413;
    case Conexao::Falha::cabecalho:
      return 431;
    default:
      return status;
  }
}

void ServidorHttp::fechar_depois_da_resposta() {
  if (conexao_atual_) conexao_atual_->fechar_ = true;
}

// Each true result must be matched by one call to `sair`. Addresses in `proxies_` are counted but
// not limited, since many clients may share them.
bool ServidorHttp::entrar(const std::string& endereco) {
  std::lock_guard trava(mutex_);
  if (parando_) return false;
  int& conexoes = por_endereco_[endereco];
  if (conexoes >= kMaximoConexoesPorEndereco && !proxies_.contains(endereco)) return false;
  ++conexoes;
  return true;
}

void ServidorHttp::sair(const std::string& endereco) {
  std::lock_guard trava(mutex_);
  // Dropping the entry at zero keeps the map to addresses with open connections.
  if (--por_endereco_[endereco] == 0) por_endereco_.erase(endereco);
}

bool ServidorHttp::process_and_close_socket(socket_t sock) {
  const std::string endereco = endereco_de(sock, true).first;
  bool ok = false;
  if (entrar(endereco)) {
    {
      std::lock_guard trava(mutex_);
      abertas_.insert(sock);
    }
    Conexao conexao(sock, std::chrono::seconds(read_timeout_sec_), std::chrono::seconds(write_timeout_sec_));
    conexao_atual_ = &conexao;
    for (std::size_t restantes = keep_alive_max_count_; restantes > 0; --restantes) {
      if (!conexao.esperar_pedido(std::chrono::seconds(keep_alive_timeout_sec_))) break;
      conexao.comecar_pedido();
      bool fechada = false;
      // The second argument tells httplib to close after this answer: with a maximum of 5,
      // `restantes` goes from 5 to 1 and the fifth request is the last.
      ok = process_request(conexao, restantes == 1, fechada, nullptr);
      if (!ok || fechada || conexao.fechar_ || conexao.falha() != Conexao::Falha::nenhuma) break;
    }
    // The worker thread outlives `conexao`, so the pointer must not remain after this block.
    conexao_atual_ = nullptr;
    // In these cases part of the body may still be unread, and closing at once could reset the
    // connection before the client reads the answer.
    if (conexao.fechar_ || conexao.falha() == Conexao::Falha::corpo) descartar_resto(sock);
    {
      std::lock_guard trava(mutex_);
      // Must come before close: the system may give the same descriptor to a new connection, and
      // `parar` would then shut down the wrong one.
      abertas_.erase(sock);
    }
    sair(endereco);
  } else {
    recusar(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace lumaris::servidor
