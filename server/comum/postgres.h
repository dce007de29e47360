// PostgreSQL access for the server (libpq): statements with bound parameters only, transactions
// that roll back unless committed, errors as exceptions, and a pool of connections of a fixed
// size shared by every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/banco_dados.h"

struct pg_conn;
struct pg_result;

namespace lumaris::servidor {

// A failure reported by the server, with its SQLSTATE (e.g. "23505" for a unique key taken);
// empty when the failure was the connection's own.
class ErroPostgres : public ErroBanco {
 public:
  ErroPostgres(const std::string& mensagem, std::string codigo)
      : ErroBanco(mensagem), codigo_(std::move(codigo)) {}
  const std::string& codigo() const { return codigo_; }

 private:
  std::string codigo_;
};

struct ConfigPostgres {
  std::string url;    // a libpq connection string: "host=... dbname=..." or "postgresql://..."
  std::string senha;  // from DATABASE_PASSWORD_FILE; empty: whatever the URL or libpq finds
  std::size_t conexoes = 8;
  // How long a request waits for a free connection before it fails.
  std::chrono::milliseconds espera_conexao{10000};
};

// The password in `arquivo`: its first line. Throws ErroConfiguracao naming the file, never its text.
std::string ler_arquivo_senha(const std::filesystem::path& arquivo);

class ConexaoPostgres;

// One statement and its parameters; runs on the first proxima_linha() or executar(). Values
// reach the server only as parameters ($1, $2, ...), never spliced into the SQL.
class ComandoPostgres {
 public:
  ComandoPostgres(ConexaoPostgres& conexao, std::string sql);
  ~ComandoPostgres();
  ComandoPostgres(const ComandoPostgres&) = delete;
  ComandoPostgres& operator=(const ComandoPostgres&) = delete;
  ComandoPostgres(ComandoPostgres&& outro) noexcept;
  ComandoPostgres& operator=(ComandoPostgres&&) = delete;

  // Parameters are numbered from 1, as $1 in the SQL.
  ComandoPostgres& vincular(int indice, std::string_view texto);
  ComandoPostgres& vincular(int indice, const char* texto) {
    return vincular(indice, std::string_view(texto));
  }
  ComandoPostgres& vincular(int indice, const std::string& texto) {
    return vincular(indice, std::string_view(texto));
  }
  ComandoPostgres& vincular(int indice, std::int64_t numero);
  ComandoPostgres& vincular(int indice, int numero) {
    return vincular(indice, static_cast<std::int64_t>(numero));
  }
  // "1" or "0": read as true/false by a boolean column and as a number by an integer one.
  ComandoPostgres& vincular(int indice, bool valor) { return vincular(indice, std::int64_t{valor ? 1 : 0}); }
  ComandoPostgres& vincular(int indice, std::nullopt_t);

  template <typename... Valores>
  ComandoPostgres& com(const Valores&... valores) {
    int indice = 1;
    (vincular(indice++, valores), ...);
    return *this;
  }

  // True while a row is available; the first call runs the statement.
  bool proxima_linha();
  // Runs a statement and gives the number of rows it changed (or returned).
  int executar();

  // The rows of the answer; runs the statement if it has not run yet.
  int linhas();

  // Columns are numbered from 0, in the current row.
  std::string texto(int coluna) const;
  // The column's text inside libpq's result: valid while this command lives.
  std::string_view vista(int coluna) const;
  std::int64_t inteiro(int coluna) const;
  bool logico(int coluna) const;  // a boolean column ("t"), or an integer other than 0
  bool nulo(int coluna) const;

 private:
  void rodar();

  ConexaoPostgres* conexao_;
  std::string sql_;
  std::vector<std::optional<std::string>> valores_;
  pg_result* resultado_ = nullptr;
  int linha_ = -1;
  int linhas_ = 0;
};

class ConexaoPostgres {
 public:
  // Throws ErroPostgres when the server cannot be reached or refuses the login.
  explicit ConexaoPostgres(const ConfigPostgres& config);
  ~ConexaoPostgres();
  ConexaoPostgres(const ConexaoPostgres&) = delete;
  ConexaoPostgres& operator=(const ConexaoPostgres&) = delete;

  // Fixed SQL without parameters (schema); may hold several statements.
  void executar(std::string_view sql);
  ComandoPostgres preparar(std::string sql) { return ComandoPostgres(*this, std::move(sql)); }

  // False once the connection broke or while a transaction is open; the pool closes such a
  // connection when it is handed back.
  bool utilizavel() const;
  pg_conn* nativo() const { return conn_; }
  [[noreturn]] void falhar(std::string_view contexto, pg_result* resultado) const;

 private:
  friend class ComandoPostgres;
  friend class TransacaoPostgres;

  // Runs one statement through `mandar` (which gives libpq's result), first reopening a
  // connection the server ended while it sat idle. `repetivel`: the statement changes nothing
  // (BEGIN), so when the connection breaks under it outside a transaction it is sent once more
  // on a reopened connection.
  pg_result* enviar(const std::function<pg_result*()>& mandar, bool repetivel);
  // Reopens the connection when it is known dead (or found dead now) and no transaction of ours
  // was open on it: a transaction cut short must fail, never go on in autocommit.
  void reabrir_se_caiu();

  pg_conn* conn_ = nullptr;
  // The connection broke while no transaction was open, so reopening it loses nothing.
  bool caiu_fora_de_transacao_ = false;
  // The server sent its farewell (a FATAL message) while the connection sat idle.
  bool encerrada_pelo_servidor_ = false;
};

// BEGIN on construction; rolls back on destruction unless confirmar() ran.
class TransacaoPostgres {
 public:
  explicit TransacaoPostgres(ConexaoPostgres& conexao);
  ~TransacaoPostgres();
  TransacaoPostgres(const TransacaoPostgres&) = delete;
  TransacaoPostgres& operator=(const TransacaoPostgres&) = delete;
  void confirmar();

 private:
  ConexaoPostgres& conexao_;
  bool aberta_ = true;
};

// Up to config.conexoes connections, opened as they are first needed; a thread that finds them
// all lent waits up to config.espera_conexao, then gets ErroBanco.
class PoolPostgres {
 public:
  // Opens one connection at once, so that a wrong address or password fails at start.
  explicit PoolPostgres(ConfigPostgres config);
  ~PoolPostgres();
  PoolPostgres(const PoolPostgres&) = delete;
  PoolPostgres& operator=(const PoolPostgres&) = delete;

  // A connection lent for one piece of work and handed back on destruction. A connection
  // given back inside a transaction, or broken, is closed instead of reused.
  class Emprestimo {
   public:
    explicit Emprestimo(PoolPostgres& pool);
    ~Emprestimo();
    Emprestimo(const Emprestimo&) = delete;
    Emprestimo& operator=(const Emprestimo&) = delete;
    ConexaoPostgres& operator*() { return *conexao_; }
    ConexaoPostgres* operator->() { return conexao_.get(); }

   private:
    PoolPostgres& pool_;
    std::unique_ptr<ConexaoPostgres> conexao_;
  };

  Emprestimo emprestar() { return Emprestimo(*this); }
  std::size_t tamanho() const { return config_.conexoes; }

 private:
  ConfigPostgres config_;
  std::mutex mutex_;
  std::condition_variable liberada_;
  std::vector<std::unique_ptr<ConexaoPostgres>> livres_;
  std::size_t abertas_ = 0;  // lent out plus free
};

}  // namespace lumaris::servidor
