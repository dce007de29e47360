#include "comum/banco_dados.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "comum/erros.h"

namespace lumaris::servidor {

BancoDados::BancoDados(const std::filesystem::path& arquivo, int espera_ocupado_ms, Uso uso) {
  // A new database starts readable by this user only; SQLite gives its -wal and -shm files
  // the same mode. O_EXCL: an existing file is never opened here, because closing any
  // descriptor of it would drop the POSIX locks that this process's live connections hold,
  // and another process would then take the journal for unused and delete it.
  int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  else if (errno != EEXIST)
    throw ErroBanco("cannot open database " + arquivo.string() + ": " + std::strerror(errno));
  int rc = sqlite3_open_v2(arquivo.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                               (uso == Uso::exclusiva ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX),
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string erro = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ErroBanco("cannot open database " + arquivo.string() + ": " + erro);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, espera_ocupado_ms);
  try {
    // Turning WAL on wants the file to itself, and SQLite answers "locked" at once, without
    // waiting, while another connection opens it too: try again within the busy time-out.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(espera_ocupado_ms);
    while ((sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) & 0xff) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    executar("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

BancoDados::~BancoDados() {
  for (auto& [sql, guardado] : guardados_) sqlite3_finalize(guardado.stmt);
  sqlite3_close(db_);
}

Comando BancoDados::guardado(const std::string& sql) {
  auto [it, novo] = guardados_.try_emplace(sql);
  auto& guardado = it->second;
  if (!novo && guardado.emprestado) return Comando(*this, sql);
  if (!guardado.stmt && sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                           SQLITE_PREPARE_PERSISTENT, &guardado.stmt, nullptr) != SQLITE_OK) {
    guardados_.erase(it);
    falhar("cannot prepare statement");
  }
  guardado.emprestado = true;
  return Comando(*this, guardado.stmt, &guardado.emprestado);
}

void BancoDados::falhar(std::string_view contexto) const {
  throw ErroBanco(std::string(contexto) + ": " + sqlite3_errmsg(db_));
}

void BancoDados::executar(std::string_view sql) {
  char* erro = nullptr;
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
    std::string texto = erro ? erro : "unknown error";
    sqlite3_free(erro);
    throw ErroBanco("SQL failed: " + texto);
  }
}

std::int64_t BancoDados::ultimo_id() const { return sqlite3_last_insert_rowid(db_); }

Comando::Comando(BancoDados& banco, std::string_view sql) : banco_(&banco) {
  if (sqlite3_prepare_v2(banco.nativo(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK)
    banco.falhar("cannot prepare statement");
}

Comando::Comando(BancoDados& banco, sqlite3_stmt* stmt, bool* emprestado)
    : banco_(&banco), stmt_(stmt), emprestado_(emprestado) {}

Comando::~Comando() {
  if (!emprestado_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset at once: a statement left mid-way would hold its read snapshot open.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *emprestado_ = false;
}

Comando::Comando(Comando&& outro) noexcept
    : banco_(outro.banco_),
      stmt_(std::exchange(outro.stmt_, nullptr)),
      emprestado_(std::exchange(outro.emprestado_, nullptr)) {}

Comando& Comando::vincular(int indice, std::string_view texto) {
  if (sqlite3_bind_text(stmt_, indice, texto.data(), static_cast<int>(texto.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    banco_->falhar("cannot bind parameter");
  return *this;
}

Comando& Comando::vincular(int indice, std::int64_t numero) {
  if (sqlite3_bind_int64(stmt_, indice, numero) != SQLITE_OK) banco_->falhar("cannot bind parameter");
  return *this;
}

Comando& Comando::vincular(int indice, std::nullopt_t) {
  if (sqlite3_bind_null(stmt_, indice) != SQLITE_OK) banco_->falhar("cannot bind parameter");
  return *this;
}

bool Comando::proxima_linha() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if (rc == SQLITE_INTERRUPT) throw ErroTempoEsgotado("statement interrupted: its time was spent");
  banco_->falhar("statement failed");
}

int Comando::executar() {
  while (proxima_linha()) {
  }
  return sqlite3_changes(banco_->nativo());
}

void Comando::reiniciar() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Comando::texto(int coluna) const { return std::string(vista(coluna)); }

std::string_view Comando::vista(int coluna) const {
  // The pointer first, then the length: in this order SQLite converts the value once.
  const auto* dados = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, coluna));
  if (!dados) return {};
  return {dados, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, coluna))};
}

std::int64_t Comando::inteiro(int coluna) const { return sqlite3_column_int64(stmt_, coluna); }

bool Comando::nulo(int coluna) const { return sqlite3_column_type(stmt_, coluna) == SQLITE_NULL; }

PrazoConsulta::PrazoConsulta(BancoDados& banco, std::chrono::milliseconds limite)
    : banco_(banco), fim_(std::chrono::steady_clock::now() + limite) {
  // Called every 1000 virtual-machine steps: a clock read that often costs next to nothing.
  sqlite3_progress_handler(
      banco_.nativo(), 1000,
      [](void* fim) {
        return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(fim)
                   ? 1
                   : 0;
      },
      &fim_);
}

PrazoConsulta::~PrazoConsulta() { sqlite3_progress_handler(banco_.nativo(), 0, nullptr, nullptr); }

std::string placeholders_sqlite(std::string_view sql) {
  std::string saida(sql);
  for (std::size_t i = 0; i + 1 < saida.size(); ++i)
    if (saida[i] == '$' && std::isdigit(static_cast<unsigned char>(saida[i + 1]))) saida[i] = '?';
  return saida;
}

Transacao::Transacao(BancoDados& banco) : banco_(banco) { banco_.executar("BEGIN IMMEDIATE"); }

Transacao::~Transacao() {
  if (aberta_) sqlite3_exec(banco_.nativo(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transacao::confirmar() {
  banco_.executar("COMMIT");
  aberta_ = false;
}

}  // namespace lumaris::servidor
