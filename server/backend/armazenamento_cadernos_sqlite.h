// The SQLite engine of Armazenamento: one database file in the data folder, a small pool of
// connections so that requests on different threads read at the same time (WAL), and FTS5
// indexes kept in step with the tables by triggers.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "backend/armazenamento_cadernos.h"
#include "comum/banco_dados.h"

namespace lumaris::servidor {

class ArmazenamentoSqlite : public Armazenamento {
 public:
  // Opens or creates the database and brings its schema up to date. Throws ErroBanco.
  explicit ArmazenamentoSqlite(std::filesystem::path arquivo);
  ~ArmazenamentoSqlite() override;

  std::vector<Caderno> listar_cadernos(const std::string& dono) override;
  Caderno criar_caderno(const std::string& dono, const NovoCaderno& novo) override;
  bool excluir_caderno(const std::string& dono, const std::string& caderno_id) override;
  std::optional<std::int64_t> versao_caderno(const std::string& dono, const std::string& caderno_id) override;
  std::optional<std::int64_t> ler_paginas(const std::string& dono, const std::string& caderno_id,
                                          LeitorPaginas& leitor) override;
  std::optional<Pagina> criar_pagina(const std::string& dono, const NovaPagina& nova) override;
  bool marcar_concluida(const std::string& dono, const std::string& pagina_id, bool concluida) override;
  bool excluir_pagina(const std::string& dono, const std::string& pagina_id) override;
  std::optional<std::vector<Pagina>> tarefas_pendentes(const std::string& dono,
                                                       const std::string& caderno_id) override;
  std::vector<TarefaDoDia> tarefas_pendentes_em(const std::string& dono, const std::string& data) override;
  ResultadoBusca buscar(const std::string& dono, const std::vector<std::string>& palavras,
                        std::size_t limite) override;
  std::optional<Conta> obter_conta(const std::string& dono) override;
  void alterar_conta(const std::string& dono, const std::string& nome_padrao,
                     const AlteracaoConta& alteracao) override;
  bool criar_link(const std::string& dono, const std::string& caderno_id, const std::string& hash_token,
                  std::int64_t expira_em) override;
  bool revogar_link(const std::string& dono, const std::string& hash_token) override;
  std::optional<CadernoCompartilhado> abrir_link(const std::string& hash_token, std::int64_t agora) override;

 private:
  // A connection borrowed from the pool for one operation and handed back on destruction.
  class Emprestimo {
   public:
    explicit Emprestimo(ArmazenamentoSqlite& dono);
    ~Emprestimo();
    Emprestimo(const Emprestimo&) = delete;
    Emprestimo& operator=(const Emprestimo&) = delete;
    BancoDados& operator*() { return *banco_; }

   private:
    ArmazenamentoSqlite& dono_;
    std::unique_ptr<BancoDados> banco_;
  };

  std::filesystem::path arquivo_;
  // SQLite lets one writer in at a time anyway; queueing here instead of in its busy handler
  // (which sleeps and retries) keeps the wait short and fair.
  std::mutex escrita_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<BancoDados>> livres_;
};

}  // namespace lumaris::servidor
