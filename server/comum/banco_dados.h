// SQLite access for the server: one connection per object, statements with bound parameters
// only, and transactions that roll back unless committed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace lumaris::servidor {

class ErroBanco : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BancoDados;

// A prepared statement. Values reach SQL only through vincular(), never by text splicing.
class Comando {
 public:
  Comando(BancoDados& banco, std::string_view sql);
  ~Comando();
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;
  Comando(Comando&& outro) noexcept;
  Comando& operator=(Comando&&) = delete;

  // Parameters are numbered from 1, as in SQL.
  Comando& vincular(int indice, std::string_view texto);
  Comando& vincular(int indice, const char* texto) { return vincular(indice, std::string_view(texto)); }
  Comando& vincular(int indice, std::int64_t numero);
  Comando& vincular(int indice, int numero) { return vincular(indice, static_cast<std::int64_t>(numero)); }
  Comando& vincular(int indice, bool valor) { return vincular(indice, static_cast<std::int64_t>(valor)); }
  Comando& vincular(int indice, std::nullopt_t);

  // Binds all parameters in order, starting at 1.
  template <typename... Valores>
  Comando& com(const Valores&... valores) {
    int indice = 1;
    (vincular(indice++, valores), ...);
    return *this;
  }

  // Steps once: true while a row is available.
  bool proxima_linha();
  // Runs a statement that returns no rows; gives the number of rows changed.
  int executar();
  // Makes the statement ready to run again with new parameters.
  void reiniciar();

  // Columns are numbered from 0, as SQLite does.
  std::string texto(int coluna) const;
  // The column's text where SQLite holds it: valid until the next step, reset or end of the
  // statement.
  std::string_view vista(int coluna) const;
  std::int64_t inteiro(int coluna) const;
  bool nulo(int coluna) const;

 private:
  friend class BancoDados;
  // A statement kept by the connection: handed back (reset) instead of finalized.
  Comando(BancoDados& banco, sqlite3_stmt* stmt, bool* emprestado);

  BancoDados* banco_;
  sqlite3_stmt* stmt_ = nullptr;
  bool* emprestado_ = nullptr;
};

class BancoDados {
 public:
  // How threads use the connection. `compartilhada`: several may call it at once, and SQLite
  // takes its lock on every call (every column read too). `exclusiva`: one thread at a time,
  // as a pool lends it, without those locks.
  enum class Uso { compartilhada, exclusiva };

  // Opens (creating it with mode 0600 when missing) the database with WAL journaling,
  // foreign keys on and a busy time-out, so that several connections to one file wait
  // instead of failing.
  explicit BancoDados(const std::filesystem::path& arquivo, int espera_ocupado_ms = 5000,
                      Uso uso = Uso::compartilhada);
  ~BancoDados();
  BancoDados(const BancoDados&) = delete;
  BancoDados& operator=(const BancoDados&) = delete;

  // For fixed SQL without parameters (schema, pragmas); may hold several statements.
  void executar(std::string_view sql);
  Comando preparar(std::string_view sql) { return Comando(*this, sql); }
  // The same, for SQL run often: the statement is compiled once and kept by the connection for
  // the next call with the same text. While one is in use, a second call with that text gets a
  // statement of its own.
  Comando guardado(const std::string& sql);
  std::int64_t ultimo_id() const;

  sqlite3* nativo() const { return db_; }
  [[noreturn]] void falhar(std::string_view contexto) const;

 private:
  struct Guardado {
    sqlite3_stmt* stmt = nullptr;
    bool emprestado = false;
  };

  sqlite3* db_ = nullptr;
  // Node-based: an entry stays where it is while others are added, so a Comando may point to it.
  std::unordered_map<std::string, Guardado> guardados_;
};

// SQL written with $1, $2, ... (PostgreSQL's parameters) turned into ?1, ?2, ..., which SQLite
// reads as the same numbered parameters, so that one text serves both engines.
std::string placeholders_sqlite(std::string_view sql);

// While it lives, statements on the connection that run past `limite` from its creation are
// interrupted, and the Comando that runs them throws ErroTempoEsgotado.
class PrazoConsulta {
 public:
  PrazoConsulta(BancoDados& banco, std::chrono::milliseconds limite);
  ~PrazoConsulta();
  PrazoConsulta(const PrazoConsulta&) = delete;
  PrazoConsulta& operator=(const PrazoConsulta&) = delete;

 private:
  BancoDados& banco_;
  std::chrono::steady_clock::time_point fim_;
};

// BEGIN IMMEDIATE on construction, so that writers queue at the start rather than fail
// half-way; rolls back on destruction unless confirmar() ran.
class Transacao {
 public:
  explicit Transacao(BancoDados& banco);
  ~Transacao();
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;
  void confirmar();

 private:
  BancoDados& banco_;
  bool aberta_ = true;
};

}  // namespace lumaris::servidor
