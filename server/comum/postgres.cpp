#include "comum/postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <fstream>
#include <utility>

#include "comum/erros.h"

namespace lumaris::servidor {

namespace {

// libpq's messages end with a line break and may run over several lines.
std::string sem_quebras(std::string texto) {
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == ' ')) texto.pop_back();
  for (char& c : texto)
    if (c == '\n') c = ' ';
  return texto;
}

// Statements cancelled by statement_timeout; anything else is a plain failure.
constexpr std::string_view kCanceladaPorPrazo = "57014";

}  // namespace

std::string ler_arquivo_senha(const std::filesystem::path& arquivo) {
  std::ifstream entrada(arquivo);
  std::string senha;
  if (!entrada || !std::getline(entrada, senha))
    throw ErroConfiguracao("cannot read DATABASE_PASSWORD_FILE " + arquivo.string());
  if (!senha.empty() && senha.back() == '\r') senha.pop_back();
  if (senha.empty()) throw ErroConfiguracao("DATABASE_PASSWORD_FILE " + arquivo.string() + " is empty");
  return senha;
}

ConexaoPostgres::ConexaoPostgres(const ConfigPostgres& config) {
  // libpq takes the last value of a repeated keyword, and expands the URL where "dbname" stands:
  // the URL may set its own time-outs and name, and the password given apart overrides any in
  // it. The password never becomes part of a string that could be printed.
  // A database machine that vanished without closing the connection (power, network) would
  // leave a request waiting a quarter of an hour, or for ever once its statement had been
  // acknowledged: keepalive probes begin after 10 s of silence, and data or probes left
  // unacknowledged for 30 s close the connection, so the request fails and the pool replaces it.
  std::vector<const char*> chaves = {
      "application_name",    "connect_timeout",  "keepalives",       "keepalives_idle",
      "keepalives_interval", "keepalives_count", "tcp_user_timeout", "dbname"};
  std::vector<const char*> valores = {"lumaris-server",  "10", "1", "10", "5", "3", "30000",
                                      config.url.c_str()};
  if (!config.senha.empty()) {
    chaves.push_back("password");
    valores.push_back(config.senha.c_str());
  }
  chaves.push_back(nullptr);
  valores.push_back(nullptr);
  conn_ = PQconnectdbParams(chaves.data(), valores.data(), 1);
  if (!conn_) throw ErroPostgres("cannot connect to PostgreSQL: out of memory", "");
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string erro = sem_quebras(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw ErroPostgres("cannot connect to PostgreSQL: " + erro, "");
  }
  // Notices (e.g. "relation already exists, skipping") would go to standard error. A FATAL one
  // while idle is the server ending this connection.
  PQsetNoticeReceiver(
      conn_,
      [](void* conexao, const PGresult* aviso) {
        const char* gravidade = PQresultErrorField(aviso, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (gravidade && (std::string_view(gravidade) == "FATAL" || std::string_view(gravidade) == "PANIC"))
          static_cast<ConexaoPostgres*>(conexao)->encerrada_pelo_servidor_ = true;
      },
      this);
}

ConexaoPostgres::~ConexaoPostgres() { PQfinish(conn_); }

bool ConexaoPostgres::utilizavel() const {
  return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

void ConexaoPostgres::falhar(std::string_view contexto, pg_result* resultado) const {
  std::string codigo;
  std::string mensagem;
  if (resultado) {
    if (const char* estado = PQresultErrorField(resultado, PG_DIAG_SQLSTATE)) codigo = estado;
    mensagem = sem_quebras(PQresultErrorMessage(resultado));
    PQclear(resultado);
  }
  if (mensagem.empty()) mensagem = sem_quebras(PQerrorMessage(conn_));
  if (codigo == kCanceladaPorPrazo) throw ErroTempoEsgotado("statement cancelled: its time was spent");
  throw ErroPostgres(std::string(contexto) + ": " + mensagem, codigo);
}

void ConexaoPostgres::reabrir_se_caiu() {
  if (PQstatus(conn_) == CONNECTION_OK) {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
    // A server that restarted, or ended this backend, sent its farewell and closed the socket
    // while the connection sat idle; libpq sees that only when it reads, which costs no round
    // trip here: the farewell, then the end of the stream, are already waiting.
    // A read that fails outright is the kernel giving up on a peer gone silent (the keepalive
    // probes or the user time-out); libpq leaves the status as it was then.
    bool leitura_falhou = false;
    for (int leituras = 0; leituras < 4 && PQstatus(conn_) == CONNECTION_OK; ++leituras) {
      pollfd socket{PQsocket(conn_), POLLIN, 0};
      if (poll(&socket, 1, 0) <= 0) break;
      if (!PQconsumeInput(conn_)) {
        leitura_falhou = true;
        break;
      }
      PQisBusy(conn_);  // hands what was read to the notice receiver
    }
    // The farewell alone may be there yet, without the end of the stream.
    if (PQstatus(conn_) == CONNECTION_OK && !encerrada_pelo_servidor_ && !leitura_falhou) return;
    caiu_fora_de_transacao_ = true;
  }
  if (!caiu_fora_de_transacao_) return;
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK)
    throw ErroPostgres("cannot reconnect to PostgreSQL: " + sem_quebras(PQerrorMessage(conn_)), "");
  caiu_fora_de_transacao_ = false;
  encerrada_pelo_servidor_ = false;
}

PGresult* ConexaoPostgres::enviar(const std::function<PGresult*()>& mandar, bool repetivel) {
  reabrir_se_caiu();
  const bool fora_de_transacao = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  PGresult* resultado = mandar();
  if (PQstatus(conn_) != CONNECTION_BAD) return resultado;
  // Outside a transaction a statement that may have run (a write committed just before the
  // connection broke) is never sent again; only the next one goes to a reopened connection.
  caiu_fora_de_transacao_ = fora_de_transacao;
  if (!fora_de_transacao || !repetivel) return resultado;
  PQclear(resultado);
  reabrir_se_caiu();
  return mandar();
}

void ConexaoPostgres::executar(std::string_view sql) {
  const std::string texto(sql);
  PGresult* resultado = enviar([&] { return PQexec(conn_, texto.c_str()); }, false);
  auto estado = PQresultStatus(resultado);
  if (estado != PGRES_COMMAND_OK && estado != PGRES_TUPLES_OK) falhar("SQL failed", resultado);
  PQclear(resultado);
}

ComandoPostgres::ComandoPostgres(ConexaoPostgres& conexao, std::string sql)
    : conexao_(&conexao), sql_(std::move(sql)) {}

ComandoPostgres::~ComandoPostgres() { PQclear(resultado_); }

ComandoPostgres::ComandoPostgres(ComandoPostgres&& outro) noexcept
    : conexao_(outro.conexao_),
      sql_(std::move(outro.sql_)),
      valores_(std::move(outro.valores_)),
      resultado_(std::exchange(outro.resultado_, nullptr)),
      linha_(outro.linha_),
      linhas_(outro.linhas_) {}

ComandoPostgres& ComandoPostgres::vincular(int indice, std::string_view texto) {
  if (indice < 1) throw ErroBanco("parameters are numbered from 1");
  // libpq sends text parameters as C strings: past a NUL the rest would be dropped unseen, and
  // PostgreSQL's text cannot hold one anyway.
  if (texto.find('\0') != std::string_view::npos)
    throw ErroBanco("parameter $" + std::to_string(indice) +
                    " holds a NUL character, which PostgreSQL cannot store");
  if (valores_.size() < static_cast<std::size_t>(indice)) valores_.resize(static_cast<std::size_t>(indice));
  valores_[static_cast<std::size_t>(indice - 1)] = std::string(texto);
  return *this;
}

ComandoPostgres& ComandoPostgres::vincular(int indice, std::int64_t numero) {
  return vincular(indice, std::string_view(std::to_string(numero)));
}

ComandoPostgres& ComandoPostgres::vincular(int indice, std::nullopt_t) {
  vincular(indice, std::string_view());
  valores_[static_cast<std::size_t>(indice - 1)].reset();
  return *this;
}

void ComandoPostgres::rodar() {
  std::vector<const char*> ponteiros;
  ponteiros.reserve(valores_.size());
  for (const auto& valor : valores_) ponteiros.push_back(valor ? valor->c_str() : nullptr);
  // Text parameters without declared types: the server reads each as its place in the SQL expects.
  resultado_ = conexao_->enviar(
      [&] {
        return PQexecParams(conexao_->nativo(), sql_.c_str(), static_cast<int>(ponteiros.size()), nullptr,
                            ponteiros.data(), nullptr, nullptr, 0);
      },
      false);
  auto estado = PQresultStatus(resultado_);
  if (estado != PGRES_COMMAND_OK && estado != PGRES_TUPLES_OK)
    conexao_->falhar("statement failed", std::exchange(resultado_, nullptr));
  linhas_ = PQntuples(resultado_);
}

bool ComandoPostgres::proxima_linha() {
  if (!resultado_) rodar();
  if (linha_ + 1 >= linhas_) {
    linha_ = linhas_;
    return false;
  }
  ++linha_;
  return true;
}

int ComandoPostgres::executar() {
  if (!resultado_) rodar();
  if (PQresultStatus(resultado_) == PGRES_TUPLES_OK) return linhas_;
  const char* alteradas = PQcmdTuples(resultado_);
  int numero = 0;
  std::from_chars(alteradas, alteradas + std::char_traits<char>::length(alteradas), numero);
  return numero;
}

int ComandoPostgres::linhas() {
  if (!resultado_) rodar();
  return linhas_;
}

std::string ComandoPostgres::texto(int coluna) const { return std::string(vista(coluna)); }

std::string_view ComandoPostgres::vista(int coluna) const {
  if (!resultado_ || linha_ < 0 || linha_ >= linhas_) throw ErroBanco("no row to read");
  return {PQgetvalue(resultado_, linha_, coluna),
          static_cast<std::size_t>(PQgetlength(resultado_, linha_, coluna))};
}

std::int64_t ComandoPostgres::inteiro(int coluna) const {
  auto valor = vista(coluna);
  std::int64_t numero = 0;
  auto [fim, erro] = std::from_chars(valor.data(), valor.data() + valor.size(), numero);
  if (erro != std::errc() || fim != valor.data() + valor.size())
    throw ErroBanco("column " + std::to_string(coluna) + " is not an integer");
  return numero;
}

bool ComandoPostgres::logico(int coluna) const {
  auto valor = vista(coluna);
  return valor == "t" || (!valor.empty() && valor != "f" && valor != "0");
}

bool ComandoPostgres::nulo(int coluna) const {
  if (!resultado_ || linha_ < 0 || linha_ >= linhas_) throw ErroBanco("no row to read");
  return PQgetisnull(resultado_, linha_, coluna) == 1;
}

TransacaoPostgres::TransacaoPostgres(ConexaoPostgres& conexao) : conexao_(conexao) {
  PGresult* resultado = conexao_.enviar([&] { return PQexec(conexao_.nativo(), "BEGIN"); }, true);
  if (PQresultStatus(resultado) != PGRES_COMMAND_OK) conexao_.falhar("SQL failed", resultado);
  PQclear(resultado);
}

TransacaoPostgres::~TransacaoPostgres() {
  if (aberta_) PQclear(PQexec(conexao_.nativo(), "ROLLBACK"));
}

void TransacaoPostgres::confirmar() {
  conexao_.executar("COMMIT");
  aberta_ = false;
}

PoolPostgres::PoolPostgres(ConfigPostgres config) : config_(std::move(config)) {
  if (config_.conexoes == 0) throw ErroConfiguracao("the PostgreSQL pool needs at least one connection");
  livres_.push_back(std::make_unique<ConexaoPostgres>(config_));
  abertas_ = 1;
}

PoolPostgres::~PoolPostgres() = default;

PoolPostgres::Emprestimo::Emprestimo(PoolPostgres& pool) : pool_(pool) {
  std::unique_lock trava(pool_.mutex_);
  const bool houve = pool_.liberada_.wait_for(trava, pool_.config_.espera_conexao, [&] {
    return !pool_.livres_.empty() || pool_.abertas_ < pool_.config_.conexoes;
  });
  if (!houve) throw ErroBanco("no PostgreSQL connection became free in time");
  if (!pool_.livres_.empty()) {
    conexao_ = std::move(pool_.livres_.back());
    pool_.livres_.pop_back();
    return;
  }
  // Opened outside the lock: a slow server must not hold up the threads giving connections back.
  ++pool_.abertas_;
  trava.unlock();
  try {
    conexao_ = std::make_unique<ConexaoPostgres>(pool_.config_);
  } catch (...) {
    trava.lock();
    --pool_.abertas_;
    pool_.liberada_.notify_one();
    throw;
  }
}

PoolPostgres::Emprestimo::~Emprestimo() {
  std::unique_ptr<ConexaoPostgres> fechar;
  {
    std::lock_guard trava(pool_.mutex_);
    if (conexao_ && conexao_->utilizavel()) {
      pool_.livres_.push_back(std::move(conexao_));
    } else {
      fechar = std::move(conexao_);
      --pool_.abertas_;
    }
  }
  pool_.liberada_.notify_one();
}

}  // namespace lumaris::servidor
