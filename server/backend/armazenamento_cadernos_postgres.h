// The PostgreSQL engine of Armazenamento: the same rows as the SQLite engine on a shared pool
// of connections, and the search on a tsvector column with a GIN index, its words folded by
// unaccent and lower() so that case and accents do not count.
#pragma once

#include "backend/armazenamento_cadernos.h"
#include "comum/postgres.h"

namespace lumaris::servidor {

class ArmazenamentoPostgres : public Armazenamento {
 public:
  // Brings the schema up to date (migrations). Throws ErroBanco, and ErroConfiguracao when the
  // database holds a newer schema than this server knows.
  explicit ArmazenamentoPostgres(PoolPostgres& pool);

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
  PoolPostgres& pool_;
};

}  // namespace lumaris::servidor
