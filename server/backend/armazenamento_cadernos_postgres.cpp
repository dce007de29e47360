/*
 * Stores notebooks, pages, accounts and share links in PostgreSQL, with the full-text search over
 * notebooks and pages. The constructor runs the schema migrations first, so the statements in the
 * other methods can count on the tables, SQL functions and triggers declared here. A method
 * borrows a connection from the shared pool, binds its values as parameters and turns the rows
 * into plain structs through a few helpers that read columns by position. Ownership is tested
 * inside the SQL, or by a helper called just before rows are read by notebook, except for an
 * opened link, where the token's hash takes the owner's place. No state is kept in memory between
 * calls: what requests share lives in the database, including the version counter its trigger
 * maintains.
 */
#include "backend/armazenamento_cadernos_postgres.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "comum/migracoes.h"
#include "comum/seguranca.h"
#include "comum/utilidades.h"

namespace lumaris::servidor {

namespace {

// The search folds text the same way on both sides: unaccent, lower(), and every run of
// characters that are neither letters nor digits made one space, as the SQLite index splits
// words. The query side turns each word into tsquery syntax only after that folding, when it
// holds letters, digits and single spaces alone, so nothing the student types is ever read as
// an operator. Ordering by `seq` keeps creation order while the visible identifiers stay random.
constexpr const char* kEsquema1 = R"sql(
CREATE EXTENSION IF NOT EXISTS unaccent;

CREATE FUNCTION lumaris_normalizar(texto text) RETURNS text
  LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT
  RETURN btrim(regexp_replace(lower(unaccent('unaccent'::regdictionary, texto)), '[^[:alnum:]]+', ' ', 'g'));

-- A word of the search: its pieces must follow one another, the last one as a prefix when
-- `prefixo`; NULL when nothing of it is a letter or digit, which then matches nothing.
CREATE FUNCTION lumaris_consulta(palavra text, prefixo boolean) RETURNS tsquery
  LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT
  RETURN CASE WHEN lumaris_normalizar(palavra) = '' THEN NULL
    ELSE to_tsquery('simple'::regconfig, replace(lumaris_normalizar(palavra), ' ', ' <-> ') ||
                    CASE WHEN prefixo THEN ':*' ELSE '' END) END;

CREATE TABLE cadernos (
  seq BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  dono TEXT NOT NULL,
  nome TEXT NOT NULL,
  materia TEXT NOT NULL DEFAULT '',
  professor TEXT NOT NULL DEFAULT '',
  busca tsvector NOT NULL GENERATED ALWAYS AS (
    setweight(to_tsvector('simple'::regconfig, lumaris_normalizar(left(nome, 10000))), 'A') ||
    setweight(to_tsvector('simple'::regconfig, lumaris_normalizar(left(materia, 10000))), 'B') ||
    setweight(to_tsvector('simple'::regconfig, lumaris_normalizar(left(professor, 10000))), 'B')) STORED
);
CREATE INDEX cadernos_dono ON cadernos(dono, seq);
CREATE INDEX cadernos_busca ON cadernos USING gin (busca);

-- `dono` repeats the notebook's, so that a search reads the owner's pages without a join.
-- A tsvector holds at most 1 MB: only the first 100 000 characters of a page's text (10 000 of
-- any other field) are indexed, so that a very long page is still saved.
CREATE TABLE paginas (
  seq BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  caderno_id TEXT NOT NULL REFERENCES cadernos(id) ON DELETE CASCADE,
  dono TEXT NOT NULL,
  titulo TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('nota', 'tarefa')),
  concluida BOOLEAN NOT NULL DEFAULT false,
  data_entrega TEXT NOT NULL DEFAULT '',
  conteudo TEXT NOT NULL DEFAULT '',
  busca tsvector NOT NULL GENERATED ALWAYS AS (
    setweight(to_tsvector('simple'::regconfig, lumaris_normalizar(left(titulo, 10000))), 'A') ||
    setweight(to_tsvector('simple'::regconfig, lumaris_normalizar(left(conteudo, 100000))), 'D')) STORED
);
CREATE INDEX paginas_caderno ON paginas(caderno_id, seq);
CREATE INDEX paginas_contagem ON paginas(caderno_id, tipo, concluida);
CREATE INDEX paginas_entrega ON paginas(dono, data_entrega);
CREATE INDEX paginas_busca ON paginas USING gin (busca);

CREATE TABLE contas (
  dono TEXT PRIMARY KEY,
  nome_aluno TEXT NOT NULL DEFAULT '',
  email_professor_padrao TEXT NOT NULL DEFAULT '',
  email_remetente TEXT NOT NULL DEFAULT '',
  chave_app_cifrada TEXT NOT NULL DEFAULT ''
);

CREATE TABLE links (
  hash_token TEXT PRIMARY KEY,
  caderno_id TEXT NOT NULL REFERENCES cadernos(id) ON DELETE CASCADE,
  expira_em BIGINT NOT NULL
);
CREATE INDEX links_caderno ON links(caderno_id);
)sql";

// The newest-first walk of a search for a common word (see buscar).
constexpr const char* kEsquema2 = "CREATE INDEX paginas_dono ON paginas(dono, seq)";

// Each notebook's version, bumped by the database itself in the statement that changes one of
// its pages, so that no write path (another instance, a tool) can leave a kept page list
// standing. A page moved to another notebook changes both. The notebook's own deletion needs no
// bump: its row, and so its version, is gone (the cascade's bumps find no row).
constexpr const char* kEsquema3 = R"sql(
ALTER TABLE cadernos ADD COLUMN versao BIGINT NOT NULL DEFAULT 0;

CREATE FUNCTION lumaris_versao_caderno() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    UPDATE cadernos SET versao = versao + 1 WHERE id = OLD.caderno_id;
  END IF;
  IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND NEW.caderno_id <> OLD.caderno_id) THEN
    UPDATE cadernos SET versao = versao + 1 WHERE id = NEW.caderno_id;
  END IF;
  RETURN NULL;
END
$$;

CREATE TRIGGER paginas_versao AFTER INSERT OR UPDATE OR DELETE ON paginas
  FOR EACH ROW EXECUTE FUNCTION lumaris_versao_caderno();
)sql";

// The order matters: kEsquema2 indexes and kEsquema3 alters tables that kEsquema1 creates. A
// further schema change goes in as a new numbered entry at the end, with the array's size raised
// to match.
constexpr std::array<Migracao, 3> kMigracoes = {{{1, kEsquema1}, {2, kEsquema2}, {3, kEsquema3}}};

// A foreign key that found no row: the notebook went away between the check and the write.
constexpr const char* kChaveEstrangeira = "23503";

// ler_caderno reads these by position, 0 to 5, so a column added or moved here has to change there
// too. The statement using them must name the notebook table `c`. Both counts are worked out at
// each read, so no stored total can drift from the pages.
constexpr const char* kColunasCaderno =
    "c.id, c.nome, c.materia, c.professor, "
    "(SELECT COUNT(*) FROM paginas p WHERE p.caderno_id = c.id), "
    "(SELECT COUNT(*) FROM paginas p WHERE p.caderno_id = c.id AND p.tipo = 'tarefa' AND NOT p.concluida)";

// Positions 0 to 6, relied on by both ler_pagina and ler_paginas_do_caderno; tarefas_pendentes_em
// appends the notebook's name after them as column 7. The statement must name the page table `p`.
constexpr const char* kColunasPagina =
    "p.id, p.caderno_id, p.titulo, p.tipo, p.concluida, p.data_entrega, p.conteudo";

// Needs a current row, so proxima_linha() must have returned true first.
Caderno ler_caderno(const ComandoPostgres& linha) {
  return Caderno{linha.texto(0), linha.texto(1),   linha.texto(2),
                 linha.texto(3), linha.inteiro(4), linha.inteiro(5)};
}

// Copies the texts out of the row, unlike ler_paginas_do_caderno, which hands out views; the
// result can therefore be kept after the command moves on.
Pagina ler_pagina(const ComandoPostgres& linha) {
  return Pagina{linha.texto(0),  linha.texto(1), linha.texto(2), linha.texto(3),
                linha.logico(4), linha.texto(5), linha.texto(6)};
}

// The row count of the SELECT is the answer: `id` is unique, so it is 0 or 1. A notebook of
// another owner and one that does not exist both give false.
bool caderno_do_dono(ConexaoPostgres& banco, const std::string& dono, const std::string& id) {
  return banco.preparar("SELECT 1 FROM cadernos WHERE id = $1 AND dono = $2").com(id, dono).executar() > 0;
}

// A notebook that never had a page is at version 0, the column's default, so callers must test
// whether the optional is set and not whether its value is zero.
std::optional<std::int64_t> versao_do_dono(ConexaoPostgres& banco, const std::string& dono,
                                           const std::string& id) {
  auto cmd = banco.preparar("SELECT versao FROM cadernos WHERE id = $1 AND dono = $2");
  cmd.com(id, dono);
  if (!cmd.proxima_linha()) return std::nullopt;
  return cmd.inteiro(0);
}

// Does not look at the owner: the caller must already have established that this notebook may be
// read. The views given to `leitor` point into the current row of `cmd`, so a reader that wants to
// keep a text has to copy it before returning.
void ler_paginas_do_caderno(ConexaoPostgres& banco, const std::string& caderno_id, bool so_tarefas_pendentes,
                            LeitorPaginas& leitor) {
  std::string sql = std::string("SELECT ") + kColunasPagina + " FROM paginas p WHERE p.caderno_id = $1";
  if (so_tarefas_pendentes) sql += " AND p.tipo = 'tarefa' AND NOT p.concluida";
  sql += " ORDER BY p.seq";
  auto cmd = banco.preparar(sql);
  cmd.com(caderno_id);
  // Called even when the notebook has no pages, with 0, so a reader can rely on it to start its
  // output.
  leitor.comecar(static_cast<std::size_t>(cmd.linhas()));
  while (cmd.proxima_linha())
    leitor.pagina(
        {cmd.vista(0), cmd.vista(1), cmd.vista(2), cmd.vista(3), cmd.logico(4), cmd.vista(5), cmd.vista(6)});
}

std::vector<Pagina> paginas_do_caderno(ConexaoPostgres& banco, const std::string& caderno_id,
                                       bool so_tarefas_pendentes) {
  ColetorPaginas coletor;
  ler_paginas_do_caderno(banco, caderno_id, so_tarefas_pendentes, coletor);
  // paginas() returns a reference to the collector's member, so without the move the whole list
  // would be copied just before the collector is destroyed.
  return std::move(coletor.paginas());
}

// "lumaris_consulta($3, $4) && lumaris_consulta($5, $6) ...": the SQL depends only on how many
// words there are; the words themselves are parameters.
std::string consulta_das_palavras(std::size_t palavras, int primeiro) {
  std::string sql;
  for (std::size_t i = 0; i < palavras; ++i) {
    if (!sql.empty()) sql += " && ";
    // Each word takes two parameters, its text and its prefix flag. With primeiro = 3, word 0 uses
    // $3 and $4, and word 1 uses $5 and $6.
    const int n = primeiro + static_cast<int>(2 * i);
    sql += "lumaris_consulta($" + std::to_string(n) + ", $" + std::to_string(n + 1) + ")";
  }
  // Joined with &&, a word that folds to NULL makes the whole query NULL, and then no row matches:
  // every word must count. With zero words the text is empty and unusable in a SELECT, which is
  // why buscar returns before calling this.
  return sql;
}

// Must number the parameters exactly as consulta_das_palavras does, so both get the same
// `primeiro` and the same words in the same order.
void vincular_palavras(ComandoPostgres& cmd, const std::vector<std::string>& palavras, int primeiro) {
  int n = primeiro;
  for (const auto& palavra : palavras) {
    cmd.vincular(n++, palavra);
    // The prefix flag. "de" has 2 characters, below kMinimoPrefixo = 3, and matches only the whole
    // word; "alg" has 3 and also finds "algebra".
    cmd.vincular(n++, contar_caracteres(palavra) >= kMinimoPrefixo);
  }
}

// What is left of the search's budget, for the next statement; at least 1 ms, since 0 would
// mean no limit at all.
void limitar_ate(ConexaoPostgres& banco, std::chrono::steady_clock::time_point fim) {
  // With 1500 ms in all and 400 ms already spent, the next statement gets 1100. Past the deadline
  // the difference is negative, and under one millisecond it truncates to 0; both become 1 below.
  // The `true` given to set_config makes the setting local to the transaction, so this has an
  // effect only when called inside one.
  auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
  banco.preparar("SELECT set_config('statement_timeout', $1, true)")
      .com(std::to_string(std::max<std::int64_t>(1, resta.count())))
      .executar();
}

}  // namespace

// Migrates before the object can be used, so a failure here means no storage object exists at all.
// The pool is shared with other parts and has to outlive this one.
ArmazenamentoPostgres::ArmazenamentoPostgres(PoolPostgres& pool) : pool_(pool) {
  auto banco = pool_.emprestar();
  migrar(*banco, "cadernos", kMigracoes);
}

std::vector<Caderno> ArmazenamentoPostgres::listar_cadernos(const std::string& dono) {
  auto banco = pool_.emprestar();
  auto cmd = banco->preparar(std::string("SELECT ") + kColunasCaderno +
                             " FROM cadernos c WHERE c.dono = $1 ORDER BY c.seq");
  cmd.com(dono);
  std::vector<Caderno> cadernos;
  while (cmd.proxima_linha()) cadernos.push_back(ler_caderno(cmd));
  return cadernos;
}

// The identifier is made here and not by the database, so the notebook can be returned without
// reading the row back. Both counts are 0 because a notebook just created has no pages.
Caderno ArmazenamentoPostgres::criar_caderno(const std::string& dono, const NovoCaderno& novo) {
  auto banco = pool_.emprestar();
  Caderno caderno{token_aleatorio(16), novo.nome, novo.materia, novo.professor, 0, 0};
  banco->preparar("INSERT INTO cadernos (id, dono, nome, materia, professor) VALUES ($1, $2, $3, $4, $5)")
      .com(caderno.id, dono, caderno.nome, caderno.materia, caderno.professor)
      .executar();
  return caderno;
}

// False both for an unknown identifier and for another student's notebook, so the caller cannot
// tell the two apart.
bool ArmazenamentoPostgres::excluir_caderno(const std::string& dono, const std::string& caderno_id) {
  auto banco = pool_.emprestar();
  // One statement: the cascade removes pages and links with it, all or nothing.
  return banco->preparar("DELETE FROM cadernos WHERE id = $1 AND dono = $2")
             .com(caderno_id, dono)
             .executar() > 0;
}

// Reads a single row and no pages, so a caller holding a page list can cheaply compare its version
// with the current one.
std::optional<std::int64_t> ArmazenamentoPostgres::versao_caderno(const std::string& dono,
                                                                  const std::string& caderno_id) {
  auto banco = pool_.emprestar();
  return versao_do_dono(*banco, dono, caderno_id);
}

std::optional<std::int64_t> ArmazenamentoPostgres::ler_paginas(const std::string& dono,
                                                               const std::string& caderno_id,
                                                               LeitorPaginas& leitor) {
  auto banco = pool_.emprestar();
  // The version must be read before the pages. Suppose it is 7 and a page is added in between: the
  // caller gets the newer pages labelled 7, later sees 8 and reads again. In the opposite order
  // the old pages would be labelled 8 and pass for current.
  auto versao = versao_do_dono(*banco, dono, caderno_id);
  // Returns before comecar, so the reader is never touched. If the notebook is deleted only after
  // this point, the reader gets zero pages and the version read above is still returned.
  if (!versao) return std::nullopt;
  // A later statement: under READ COMMITTED it sees this version's pages or a newer one's.
  ler_paginas_do_caderno(*banco, caderno_id, false, leitor);
  return versao;
}

std::optional<Pagina> ArmazenamentoPostgres::criar_pagina(const std::string& dono, const NovaPagina& nova) {
  auto banco = pool_.emprestar();
  // Returned as built once the insert succeeds. `concluida` is false here and absent from the
  // INSERT, so it must agree with the column's default.
  Pagina pagina{token_aleatorio(16), nova.caderno_id, nova.titulo, nova.tipo, false,
                nova.data_entrega,   nova.conteudo};
  // The owner's check and the insert in one statement: no other request runs between them.
  try {
    // The SELECT yields one row when the owner has the notebook and none otherwise, so the count
    // is 1 or 0. `dono` is copied from the notebook's row, which keeps the page's repeated owner
    // equal to the notebook's.
    int inseridas =
        banco
            ->preparar(
                "INSERT INTO paginas (id, caderno_id, dono, titulo, tipo, data_entrega, conteudo) "
                "SELECT $1, c.id, c.dono, $4, $5, $6, $7 FROM cadernos c WHERE c.id = $2 AND c.dono = $3")
            .com(pagina.id, pagina.caderno_id, dono, pagina.titulo, pagina.tipo, pagina.data_entrega,
                 pagina.conteudo)
            .executar();
    if (inseridas == 0) return std::nullopt;
  } catch (const ErroPostgres& erro) {
    // Treated like a notebook that was not found. Any other error goes on to the caller, such as
    // the one raised by the table's CHECK when `tipo` is neither 'nota' nor 'tarefa'.
    if (erro.codigo() == kChaveEstrangeira) return std::nullopt;
    throw;
  }
  return pagina;
}

// PostgreSQL counts the rows matched, not those whose value differs, so marking a finished page as
// finished again still returns true, and the trigger bumps the notebook's version again. `tipo` is
// not tested, so a note can be marked too.
bool ArmazenamentoPostgres::marcar_concluida(const std::string& dono, const std::string& pagina_id,
                                             bool concluida) {
  auto banco = pool_.emprestar();
  return banco->preparar("UPDATE paginas SET concluida = $1 WHERE id = $2 AND dono = $3")
             .com(concluida, pagina_id, dono)
             .executar() > 0;
}

// The trigger bumps the notebook's version within this same statement. Deleting the same page a
// second time returns false.
bool ArmazenamentoPostgres::excluir_pagina(const std::string& dono, const std::string& pagina_id) {
  auto banco = pool_.emprestar();
  return banco->preparar("DELETE FROM paginas WHERE id = $1 AND dono = $2").com(pagina_id, dono).executar() >
         0;
}

std::optional<std::vector<Pagina>> ArmazenamentoPostgres::tarefas_pendentes(const std::string& dono,
                                                                            const std::string& caderno_id) {
  auto banco = pool_.emprestar();
  // Needed because the page query filters by notebook alone. It also separates nullopt, no such
  // notebook, from an empty list, a notebook with nothing pending.
  if (!caderno_do_dono(*banco, dono, caderno_id)) return std::nullopt;
  return paginas_do_caderno(*banco, caderno_id, true);
}

// The date is compared as text, just as it was typed: a task due "05/03" is not found by "5/3".
std::vector<TarefaDoDia> ArmazenamentoPostgres::tarefas_pendentes_em(const std::string& dono,
                                                                     const std::string& data) {
  auto banco = pool_.emprestar();
  auto cmd =
      banco->preparar(std::string("SELECT ") + kColunasPagina +
                      ", c.nome FROM paginas p JOIN cadernos c ON c.id = p.caderno_id "
                      "WHERE p.dono = $1 AND p.data_entrega = $2 AND p.tipo = 'tarefa' AND NOT p.concluida "
                      "ORDER BY c.seq, p.seq");
  cmd.com(dono, data);
  std::vector<TarefaDoDia> tarefas;
  while (cmd.proxima_linha()) tarefas.push_back(TarefaDoDia{ler_pagina(cmd), cmd.texto(7)});
  return tarefas;
}

ResultadoBusca ArmazenamentoPostgres::buscar(const std::string& dono,
                                             const std::vector<std::string>& palavras, std::size_t limite) {
  ResultadoBusca resultado;
  // Without words there is no query to build.
  if (palavras.empty()) return resultado;
  // Taken before a connection is borrowed, so waiting for one also uses up the budget. Up to four
  // statements share it, a count and a read for each table.
  const auto fim = std::chrono::steady_clock::now() + kPrazoBusca;
  // Words start at $3 because in both statements below $1 is the owner and $2 the LIMIT.
  const auto consulta = consulta_das_palavras(palavras.size(), 3);
  // Applied to each table separately, so a search can return up to `limite` notebooks and as many
  // pages.
  const auto maximo = static_cast<std::int64_t>(limite);
  auto banco = pool_.emprestar();
  // The time limit lives as long as this transaction, which only reads.
  TransacaoPostgres transacao(*banco);
  // `tabela` under the alias `t` (c or p, as the columns name it) and the query as `b.q`.
  auto ler = [&](const char* tabela, char t, const char* colunas, auto&& guardar) {
    // For notebooks and one word this reads: FROM cadernos c, (SELECT lumaris_consulta($3, $4) AS
    // q) b WHERE c.dono = $1 AND c.busca @@ b.q. The table, alias and columns are constants passed
    // by the two calls below; only words and values come from the request, as parameters.
    const std::string filtro = std::string(" FROM ") + tabela + " " + t + ", (SELECT " + consulta +
                               " AS q) b WHERE " + t + ".dono = $1 AND " + t + ".busca @@ b.q";
    limitar_ate(*banco, fim);
    // The inner LIMIT stops the count at 2001, enough to tell "more than 2000" without visiting
    // every match. Exactly 2000 matches are still ranked.
    auto contar = banco->preparar("SELECT COUNT(*) FROM (SELECT 1" + filtro + " LIMIT $2) x");
    contar.com(dono, kMaximoOrdenados + 1);
    vincular_palavras(contar, palavras, 3);
    const std::int64_t total = contar.proxima_linha() ? contar.inteiro(0) : 0;
    // Leaves only the lambda: when no notebook matches, the pages are still searched.
    if (total == 0) return;
    // Too many to rank: the owner's rows newest first, through (dono, seq), each tested against
    // the query, stopping at `maximo` (at least one in kMaximoOrdenados of them matches). OFFSET 0
    // keeps that walk from being folded into a scan of every match.
    const std::string sql = total > kMaximoOrdenados
                                ? std::string("SELECT ") + colunas + " FROM (SELECT * FROM " + tabela + " " +
                                      t + " WHERE " + t + ".dono = $1 ORDER BY " + t +
                                      ".seq DESC OFFSET 0) " + t + ", (SELECT " + consulta +
                                      " AS q) b WHERE " + t + ".busca @@ b.q ORDER BY " + t + ".seq DESC"
                                : std::string("SELECT ") + colunas + filtro + " ORDER BY ts_rank(" + t +
                                      ".busca, b.q) DESC, " + t + ".seq";
    // Set again because the count has used part of the budget; the earlier limit would let this
    // statement run past `fim`.
    limitar_ate(*banco, fim);
    // Both forms of the SELECT use the same parameter numbers, so one binding serves either. In
    // the ranked form, ts_rank's default weights make a match in a page's title (A, 1.0) count ten
    // times one in its text (D, 0.1), and equal ranks come oldest first.
    auto linhas = banco->preparar(sql + " LIMIT $2");
    linhas.com(dono, maximo);
    vincular_palavras(linhas, palavras, 3);
    while (linhas.proxima_linha()) guardar(linhas);
  };
  ler("cadernos", 'c', kColunasCaderno,
      [&](const ComandoPostgres& linha) { resultado.cadernos.push_back(ler_caderno(linha)); });
  // Runs on whatever time the notebooks left. No error is caught in this method, so a statement
  // cancelled by the limit discards the notebooks already found as well.
  ler("paginas", 'p', kColunasPagina,
      [&](const ComandoPostgres& linha) { resultado.paginas.push_back(ler_pagina(linha)); });
  // Ending the transaction also ends its statement_timeout, so the next borrower of this
  // connection does not inherit it.
  transacao.confirmar();
  return resultado;
}

// nullopt means the student has no row yet, which differs from a row whose fields are empty
// strings.
std::optional<Conta> ArmazenamentoPostgres::obter_conta(const std::string& dono) {
  auto banco = pool_.emprestar();
  auto cmd = banco->preparar(
      "SELECT nome_aluno, email_professor_padrao, email_remetente, chave_app_cifrada FROM contas WHERE dono "
      "= $1");
  cmd.com(dono);
  if (!cmd.proxima_linha()) return std::nullopt;
  return Conta{cmd.texto(0), cmd.texto(1), cmd.texto(2), cmd.texto(3)};
}

void ArmazenamentoPostgres::alterar_conta(const std::string& dono, const std::string& nome_padrao,
                                          const AlteracaoConta& alteracao) {
  auto banco = pool_.emprestar();
  // One statement: a new row starts from the default name, and only the members given change.
  auto cmd = banco->preparar(
      "INSERT INTO contas AS a (dono, nome_aluno, email_professor_padrao, email_remetente, "
      "chave_app_cifrada) "
      "VALUES ($1, COALESCE($2::text, $3::text), COALESCE($4::text, ''), COALESCE($5::text, ''), "
      "COALESCE($6::text, '')) "
      "ON CONFLICT (dono) DO UPDATE SET nome_aluno = COALESCE($2::text, a.nome_aluno), "
      "email_professor_padrao = COALESCE($4::text, a.email_professor_padrao), "
      "email_remetente = COALESCE($5::text, a.email_remetente), "
      "chave_app_cifrada = COALESCE($6::text, a.chave_app_cifrada)");
  // An unset member is bound as NULL, which COALESCE skips; a member set to an empty string is not
  // NULL and so clears the field. If only `email_remetente` is given, $2, $4 and $6 are NULL: an
  // existing row keeps its other fields, while a new one gets `nome_padrao` and empty strings.
  auto opcional = [&](int indice, const std::optional<std::string>& valor) {
    if (valor)
      cmd.vincular(indice, *valor);
    else
      cmd.vincular(indice, std::nullopt);
  };
  cmd.vincular(1, dono);
  opcional(2, alteracao.nome_aluno);
  // $3 appears only in the VALUES part, so the default name never replaces one already stored.
  cmd.vincular(3, nome_padrao);
  opcional(4, alteracao.email_professor_padrao);
  opcional(5, alteracao.email_remetente);
  opcional(6, alteracao.chave_app_cifrada);
  cmd.executar();
}

// Uses the same single-statement owner check as criar_pagina. `expira_em` is not compared with the
// clock: a time already past is stored, but abrir_link will not open it. A hash already in the
// table breaks the primary key and throws.
bool ArmazenamentoPostgres::criar_link(const std::string& dono, const std::string& caderno_id,
                                       const std::string& hash_token, std::int64_t expira_em) {
  auto banco = pool_.emprestar();
  try {
    return banco
               ->preparar(
                   "INSERT INTO links (hash_token, caderno_id, expira_em) "
                   "SELECT $1, c.id, $3::bigint FROM cadernos c WHERE c.id = $2 AND c.dono = $4")
               .com(hash_token, caderno_id, expira_em, dono)
               .executar() > 0;
  } catch (const ErroPostgres& erro) {
    if (erro.codigo() == kChaveEstrangeira) return false;
    throw;
  }
}

// A link row holds no owner, so ownership is reached through its notebook. False for a hash that
// is unknown, already revoked or tied to another student's notebook.
bool ArmazenamentoPostgres::revogar_link(const std::string& dono, const std::string& hash_token) {
  auto banco = pool_.emprestar();
  return banco
             ->preparar(
                 "DELETE FROM links WHERE hash_token = $1 "
                 "AND caderno_id IN (SELECT id FROM cadernos WHERE dono = $2)")
             .com(hash_token, dono)
             .executar() > 0;
}

std::optional<CadernoCompartilhado> ArmazenamentoPostgres::abrir_link(const std::string& hash_token,
                                                                      std::int64_t agora) {
  auto banco = pool_.emprestar();
  // One snapshot for the notebook and its pages.
  TransacaoPostgres transacao(*banco);
  // Must come before the first query, since PostgreSQL refuses to change the isolation level after
  // one. Under the default level each SELECT would have its own snapshot, and a page added between
  // them would make `total_paginas` disagree with the list of pages.
  banco->executar("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
  auto cmd = banco->preparar(std::string("SELECT ") + kColunasCaderno +
                             " FROM links l JOIN cadernos c ON c.id = l.caderno_id "
                             "WHERE l.hash_token = $1 AND l.expira_em > $2");
  // The comparison is strict: a link with expira_em = 1000 opens at 999 and no longer at 1000.
  cmd.com(hash_token, agora);
  // Unknown, revoked and expired links all end here alike. Leaving without confirmar() loses
  // nothing, as the transaction is read-only.
  if (!cmd.proxima_linha()) return std::nullopt;
  CadernoCompartilhado compartilhado{ler_caderno(cmd), {}};
  // The link found above stands in for the owner's check that this helper leaves to its caller.
  compartilhado.paginas = paginas_do_caderno(*banco, compartilhado.caderno.id, false);
  transacao.confirmar();
  return compartilhado;
}

}  // namespace lumaris::servidor
