// Everything the handlers keep, behind one narrow interface. Each operation takes the owner's
// uid and touches only that student's rows, so a handler cannot reach another student's data
// by passing a foreign identifier: it simply finds nothing.
//
// Two engines implement it, chosen by DATABASE: ArmazenamentoSqlite and ArmazenamentoPostgres.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumaris::servidor {

// Search rules every engine keeps, so that a term finds the same pages on either: a whole search
// stops after kPrazoBusca; a word of fewer than kMinimoPrefixo characters matches whole words
// only (a shorter prefix would expand to a large part of the index); up to kMaximoOrdenados of
// the student's matches are ranked, and a word on more of them is too common to rank, so the
// newest come first, which costs the same however many match.
inline constexpr std::chrono::milliseconds kPrazoBusca{1500};
inline constexpr std::size_t kMinimoPrefixo = 3;
inline constexpr std::int64_t kMaximoOrdenados = 2000;

struct Caderno {
  std::string id;
  std::string nome;
  std::string materia;
  std::string professor;
  std::int64_t total_paginas = 0;
  std::int64_t tarefas_pendentes = 0;
};

struct NovoCaderno {
  std::string nome;
  std::string materia;
  std::string professor;
};

struct Pagina {
  std::string id;
  std::string caderno_id;
  std::string titulo;
  std::string tipo;  // "nota" or "tarefa"
  bool concluida = false;
  std::string data_entrega;  // as the student typed it; empty for notes
  std::string conteudo;
};

// A page as the engine holds it while a list is read: the texts point into the engine's own row
// and live only until the reader returns.
struct VistaPagina {
  std::string_view id;
  std::string_view caderno_id;
  std::string_view titulo;
  std::string_view tipo;
  bool concluida = false;
  std::string_view data_entrega;
  std::string_view conteudo;
};

// Takes a notebook's pages one at a time, as Armazenamento::ler_paginas reads them.
class LeitorPaginas {
 public:
  virtual ~LeitorPaginas() = default;
  // Before the first page: about how many follow (the engine may count them a moment before it
  // reads them).
  virtual void comecar(std::size_t paginas) = 0;
  virtual void pagina(const VistaPagina& pagina) = 0;
};

struct NovaPagina {
  std::string caderno_id;
  std::string titulo;
  std::string tipo;
  std::string data_entrega;
  std::string conteudo;
};

struct TarefaDoDia {
  Pagina pagina;
  std::string nome_caderno;
};

struct ResultadoBusca {
  std::vector<Caderno> cadernos;
  std::vector<Pagina> paginas;
};

struct Conta {
  std::string nome_aluno;
  std::string email_professor_padrao;
  std::string email_remetente;
  std::string chave_app_cifrada;  // empty when none is stored
};

// Only the members that are set change; a student without a row gets one, starting from
// `nome_padrao` for the name.
struct AlteracaoConta {
  std::optional<std::string> nome_aluno;
  std::optional<std::string> email_professor_padrao;
  std::optional<std::string> email_remetente;
  std::optional<std::string> chave_app_cifrada;
};

struct CadernoCompartilhado {
  Caderno caderno;
  std::vector<Pagina> paginas;
};

class Armazenamento {
 public:
  virtual ~Armazenamento() = default;

  // In creation order.
  virtual std::vector<Caderno> listar_cadernos(const std::string& dono) = 0;
  virtual Caderno criar_caderno(const std::string& dono, const NovoCaderno& novo) = 0;
  // Also deletes the notebook's pages and share links. False when the owner has no such notebook.
  virtual bool excluir_caderno(const std::string& dono, const std::string& caderno_id) = 0;

  // A notebook's version: a counter the database bumps in the same transaction as every change to
  // the notebook's pages (created, changed, moved in or out, deleted), whichever instance or tool
  // makes it. nullopt when the owner has no such notebook.
  virtual std::optional<std::int64_t> versao_caderno(const std::string& dono,
                                                     const std::string& caderno_id) = 0;
  // Hands the notebook's pages to `leitor` in creation order, straight from the engine's rows, and
  // gives the notebook's version read before them: the pages are those of that version or of a
  // newer one, never of an older one. nullopt, and nothing handed, when the owner has no such
  // notebook.
  virtual std::optional<std::int64_t> ler_paginas(const std::string& dono, const std::string& caderno_id,
                                                  LeitorPaginas& leitor) = 0;
  // The same pages copied out; nullopt when the owner has no such notebook.
  std::optional<std::vector<Pagina>> listar_paginas(const std::string& dono, const std::string& caderno_id);
  virtual std::optional<Pagina> criar_pagina(const std::string& dono, const NovaPagina& nova) = 0;
  virtual bool marcar_concluida(const std::string& dono, const std::string& pagina_id, bool concluida) = 0;
  virtual bool excluir_pagina(const std::string& dono, const std::string& pagina_id) = 0;

  // Tasks not done yet of one notebook, in creation order; nullopt when there is no such notebook.
  virtual std::optional<std::vector<Pagina>> tarefas_pendentes(const std::string& dono,
                                                               const std::string& caderno_id) = 0;
  // Tasks not done yet whose due date is exactly `data`, across the owner's notebooks.
  virtual std::vector<TarefaDoDia> tarefas_pendentes_em(const std::string& dono, const std::string& data) = 0;

  // Every word must match (as a prefix, ignoring case and accents); best matches first.
  virtual ResultadoBusca buscar(const std::string& dono, const std::vector<std::string>& palavras,
                                std::size_t limite) = 0;

  virtual std::optional<Conta> obter_conta(const std::string& dono) = 0;
  virtual void alterar_conta(const std::string& dono, const std::string& nome_padrao,
                             const AlteracaoConta& alteracao) = 0;

  // Links are known only by the hash of their token. False when the owner has no such notebook.
  virtual bool criar_link(const std::string& dono, const std::string& caderno_id,
                          const std::string& hash_token, std::int64_t expira_em) = 0;
  virtual bool revogar_link(const std::string& dono, const std::string& hash_token) = 0;
  // The notebook behind a link that has not expired at `agora` (seconds since the epoch).
  virtual std::optional<CadernoCompartilhado> abrir_link(const std::string& hash_token,
                                                         std::int64_t agora) = 0;
};

// A reader that keeps a copy of every page.
class ColetorPaginas final : public LeitorPaginas {
 public:
  void comecar(std::size_t paginas) override { paginas_.reserve(paginas); }
  void pagina(const VistaPagina& p) override {
    paginas_.push_back({std::string(p.id), std::string(p.caderno_id), std::string(p.titulo),
                        std::string(p.tipo), p.concluida, std::string(p.data_entrega),
                        std::string(p.conteudo)});
  }
  std::vector<Pagina>& paginas() { return paginas_; }

 private:
  std::vector<Pagina> paginas_;
};

inline std::optional<std::vector<Pagina>> Armazenamento::listar_paginas(const std::string& dono,
                                                                        const std::string& caderno_id) {
  ColetorPaginas coletor;
  if (!ler_paginas(dono, caderno_id, coletor)) return std::nullopt;
  return std::move(coletor.paginas());
}

}  // namespace lumaris::servidor
