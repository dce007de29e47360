#include "backend/armazenamento_cadernos_sqlite.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "comum/migracoes.h"
#include "comum/seguranca.h"
#include "comum/utilidades.h"

namespace lumaris::servidor {

namespace {

// Ordering by `seq` keeps creation order while the visible identifiers stay random.
constexpr const char* kEsquema = R"sql(
CREATE TABLE IF NOT EXISTS cadernos (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  dono TEXT NOT NULL,
  nome TEXT NOT NULL,
  materia TEXT NOT NULL DEFAULT '',
  professor TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS cadernos_dono ON cadernos(dono, seq);

CREATE TABLE IF NOT EXISTS paginas (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  caderno_id TEXT NOT NULL REFERENCES cadernos(id) ON DELETE CASCADE,
  titulo TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('nota', 'tarefa')),
  concluida INTEGER NOT NULL DEFAULT 0,
  data_entrega TEXT NOT NULL DEFAULT '',
  conteudo TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS paginas_caderno ON paginas(caderno_id, seq);
-- Covers both counts of the notebook list, which then never reads the pages themselves.
CREATE INDEX IF NOT EXISTS paginas_contagem ON paginas(caderno_id, tipo, concluida);
CREATE INDEX IF NOT EXISTS paginas_entrega ON paginas(data_entrega);

CREATE TABLE IF NOT EXISTS contas (
  dono TEXT PRIMARY KEY,
  nome_aluno TEXT NOT NULL DEFAULT '',
  email_professor_padrao TEXT NOT NULL DEFAULT '',
  email_remetente TEXT NOT NULL DEFAULT '',
  chave_app_cifrada TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS links (
  hash_token TEXT PRIMARY KEY,
  caderno_id TEXT NOT NULL REFERENCES cadernos(id) ON DELETE CASCADE,
  expira_em INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS links_caderno ON links(caderno_id);

CREATE VIRTUAL TABLE IF NOT EXISTS cadernos_fts USING fts5(
  nome, materia, professor, content='cadernos', content_rowid='seq',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS cadernos_fts_inserir AFTER INSERT ON cadernos BEGIN
  INSERT INTO cadernos_fts(rowid, nome, materia, professor)
  VALUES (new.seq, new.nome, new.materia, new.professor);
END;
CREATE TRIGGER IF NOT EXISTS cadernos_fts_excluir AFTER DELETE ON cadernos BEGIN
  INSERT INTO cadernos_fts(cadernos_fts, rowid, nome, materia, professor)
  VALUES ('delete', old.seq, old.nome, old.materia, old.professor);
END;

CREATE VIRTUAL TABLE IF NOT EXISTS paginas_fts USING fts5(
  titulo, conteudo, content='paginas', content_rowid='seq',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS paginas_fts_inserir AFTER INSERT ON paginas BEGIN
  INSERT INTO paginas_fts(rowid, titulo, conteudo) VALUES (new.seq, new.titulo, new.conteudo);
END;
CREATE TRIGGER IF NOT EXISTS paginas_fts_excluir AFTER DELETE ON paginas BEGIN
  INSERT INTO paginas_fts(paginas_fts, rowid, titulo, conteudo)
  VALUES ('delete', old.seq, old.titulo, old.conteudo);
END;
CREATE TRIGGER IF NOT EXISTS paginas_fts_alterar AFTER UPDATE OF titulo, conteudo ON paginas BEGIN
  INSERT INTO paginas_fts(paginas_fts, rowid, titulo, conteudo)
  VALUES ('delete', old.seq, old.titulo, old.conteudo);
  INSERT INTO paginas_fts(rowid, titulo, conteudo) VALUES (new.seq, new.titulo, new.conteudo);
END;
)sql";

// Search cost follows the student's own pages: each student gets a number, and every index
// entry the rowid (number << 40) | seq, so that a search walks only that student's range of
// the index (up to 2^23 students of up to 2^40 rows). The indexes keep no copy of the texts
// (content=''); entries are removed with the old values the triggers see. Prefix indexes of 3
// to 12 letters let a word typed in part be looked up directly instead of merging the entries
// of every word that starts with it, across all students. Older databases are rebuilt here.
constexpr const char* kBuscaPorDono = R"sql(
CREATE TABLE IF NOT EXISTS donos (num INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE);
INSERT OR IGNORE INTO donos (uid) SELECT dono FROM cadernos GROUP BY dono ORDER BY MIN(seq);

DROP TRIGGER IF EXISTS cadernos_fts_inserir;
DROP TRIGGER IF EXISTS cadernos_fts_excluir;
DROP TRIGGER IF EXISTS paginas_fts_inserir;
DROP TRIGGER IF EXISTS paginas_fts_excluir;
DROP TRIGGER IF EXISTS paginas_fts_alterar;
DROP TABLE IF EXISTS cadernos_fts;
DROP TABLE IF EXISTS paginas_fts;

CREATE VIRTUAL TABLE cadernos_fts USING fts5(
  nome, materia, professor, content='', prefix='3 4 5 6 7 8 9 10 11 12',
  tokenize='unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE paginas_fts USING fts5(
  titulo, conteudo, content='', prefix='3 4 5 6 7 8 9 10 11 12',
  tokenize='unicode61 remove_diacritics 2');

CREATE TRIGGER cadernos_fts_inserir AFTER INSERT ON cadernos BEGIN
  INSERT OR IGNORE INTO donos (uid) VALUES (new.dono);
  INSERT INTO cadernos_fts(rowid, nome, materia, professor)
  SELECT (num << 40) | new.seq, new.nome, new.materia, new.professor FROM donos WHERE uid = new.dono;
END;
-- Before the notebook goes, so that the pages' own trigger still finds their owner (the
-- cascade would run after the notebook row is gone).
CREATE TRIGGER cadernos_fts_excluir BEFORE DELETE ON cadernos BEGIN
  DELETE FROM paginas WHERE caderno_id = old.id;
  INSERT INTO cadernos_fts(cadernos_fts, rowid, nome, materia, professor)
  SELECT 'delete', (num << 40) | old.seq, old.nome, old.materia, old.professor FROM donos WHERE uid = old.dono;
END;

CREATE TRIGGER paginas_fts_inserir AFTER INSERT ON paginas BEGIN
  INSERT INTO paginas_fts(rowid, titulo, conteudo)
  SELECT (d.num << 40) | new.seq, new.titulo, new.conteudo
  FROM cadernos c JOIN donos d ON d.uid = c.dono WHERE c.id = new.caderno_id;
END;
CREATE TRIGGER paginas_fts_excluir AFTER DELETE ON paginas BEGIN
  INSERT INTO paginas_fts(paginas_fts, rowid, titulo, conteudo)
  SELECT 'delete', (d.num << 40) | old.seq, old.titulo, old.conteudo
  FROM cadernos c JOIN donos d ON d.uid = c.dono WHERE c.id = old.caderno_id;
END;
CREATE TRIGGER paginas_fts_alterar AFTER UPDATE OF titulo, conteudo, caderno_id ON paginas BEGIN
  INSERT INTO paginas_fts(paginas_fts, rowid, titulo, conteudo)
  SELECT 'delete', (d.num << 40) | old.seq, old.titulo, old.conteudo
  FROM cadernos c JOIN donos d ON d.uid = c.dono WHERE c.id = old.caderno_id;
  INSERT INTO paginas_fts(rowid, titulo, conteudo)
  SELECT (d.num << 40) | new.seq, new.titulo, new.conteudo
  FROM cadernos c JOIN donos d ON d.uid = c.dono WHERE c.id = new.caderno_id;
END;

INSERT INTO cadernos_fts(rowid, nome, materia, professor)
SELECT (d.num << 40) | c.seq, c.nome, c.materia, c.professor FROM cadernos c JOIN donos d ON d.uid = c.dono;
INSERT INTO paginas_fts(rowid, titulo, conteudo)
SELECT (d.num << 40) | p.seq, p.titulo, p.conteudo
FROM paginas p JOIN cadernos c ON c.id = p.caderno_id JOIN donos d ON d.uid = c.dono;
)sql";

// Each notebook's version, bumped by the database itself in the statement that changes one of
// its pages, so that no write path (another instance, a tool) can leave a kept page list
// standing. A page moved to another notebook changes both. The notebook's own deletion needs no
// bump: its row, and so its version, is gone.
constexpr const char* kVersaoCaderno = R"sql(
ALTER TABLE cadernos ADD COLUMN versao INTEGER NOT NULL DEFAULT 0;
CREATE TRIGGER cadernos_versao_inserir AFTER INSERT ON paginas BEGIN
  UPDATE cadernos SET versao = versao + 1 WHERE id = new.caderno_id;
END;
CREATE TRIGGER cadernos_versao_alterar AFTER UPDATE ON paginas BEGIN
  UPDATE cadernos SET versao = versao + 1 WHERE id IN (old.caderno_id, new.caderno_id);
END;
CREATE TRIGGER cadernos_versao_excluir AFTER DELETE ON paginas BEGIN
  UPDATE cadernos SET versao = versao + 1 WHERE id = old.caderno_id;
END;
)sql";

// Databases made before versions were stored hold the first schema (its IF NOT EXISTS
// statements then change nothing), and maybe the second: it only rebuilds the search indexes,
// so running it again on such a database is safe.
constexpr std::array<Migracao, 3> kMigracoes = {{{1, kEsquema}, {2, kBuscaPorDono}, {3, kVersaoCaderno}}};

constexpr const char* kColunasCaderno =
    "c.id, c.nome, c.materia, c.professor, "
    "(SELECT COUNT(*) FROM paginas p WHERE p.caderno_id = c.id), "
    "(SELECT COUNT(*) FROM paginas p WHERE p.caderno_id = c.id AND p.tipo = 'tarefa' AND p.concluida = 0)";

constexpr const char* kColunasPagina =
    "p.id, p.caderno_id, p.titulo, p.tipo, p.concluida, p.data_entrega, p.conteudo";

Caderno ler_caderno(const Comando& linha) {
  return Caderno{linha.texto(0), linha.texto(1),   linha.texto(2),
                 linha.texto(3), linha.inteiro(4), linha.inteiro(5)};
}

Pagina ler_pagina(const Comando& linha, int inicio = 0) {
  return Pagina{linha.texto(inicio),     linha.texto(inicio + 1),        linha.texto(inicio + 2),
                linha.texto(inicio + 3), linha.inteiro(inicio + 4) != 0, linha.texto(inicio + 5),
                linha.texto(inicio + 6)};
}

std::optional<Caderno> caderno_do_dono(BancoDados& banco, const std::string& dono, const std::string& id) {
  auto cmd = banco.preparar(std::string("SELECT ") + kColunasCaderno +
                            " FROM cadernos c WHERE c.id = ? AND c.dono = ?");
  cmd.com(id, dono);
  if (!cmd.proxima_linha()) return std::nullopt;
  return ler_caderno(cmd);
}

// How much of the database file reads may map; beyond it they go through SQLite's own cache.
constexpr std::int64_t kMapaArquivo = 256LL * 1024 * 1024;

// The page list runs on every notebook opened: its statements stay compiled on each connection.
const std::string kSqlPaginas =
    std::string("SELECT ") + kColunasPagina + " FROM paginas p WHERE p.caderno_id = ? ORDER BY p.seq";
const std::string kSqlPendentes = std::string("SELECT ") + kColunasPagina +
                                  " FROM paginas p WHERE p.caderno_id = ? AND p.tipo = 'tarefa' AND "
                                  "p.concluida = 0 ORDER BY p.seq";
// Counts from the index alone, so that the answer's buffer is sized before the rows are read.
const std::string kSqlContarPaginas =
    "SELECT c.versao, (SELECT COUNT(*) FROM paginas p WHERE p.caderno_id = c.id) FROM cadernos c "
    "WHERE c.id = ? AND c.dono = ?";
const std::string kSqlVersao = "SELECT versao FROM cadernos WHERE id = ? AND dono = ?";

void ler_paginas_do_caderno(BancoDados& banco, const std::string& caderno_id, bool so_tarefas_pendentes,
                            LeitorPaginas& leitor) {
  auto cmd = banco.guardado(so_tarefas_pendentes ? kSqlPendentes : kSqlPaginas);
  cmd.com(caderno_id);
  while (cmd.proxima_linha())
    leitor.pagina({cmd.vista(0), cmd.vista(1), cmd.vista(2), cmd.vista(3), cmd.inteiro(4) != 0, cmd.vista(5),
                   cmd.vista(6)});
}

std::vector<Pagina> paginas_do_caderno(BancoDados& banco, const std::string& caderno_id,
                                       bool so_tarefas_pendentes) {
  ColetorPaginas coletor;
  ler_paginas_do_caderno(banco, caderno_id, so_tarefas_pendentes, coletor);
  return std::move(coletor.paginas());
}

// A word that another word of the term already implies (the same word again, or the start of
// a longer word when both match as prefixes) only adds work: "tex texto" finds what "texto"
// finds. Comparing ASCII letters without case is safe: the index folds them the same way.
bool implicada(const std::string& curta, const std::string& longa, std::size_t minimo_prefixo) {
  auto igual = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  if (curta.size() > longa.size() || !std::equal(curta.begin(), curta.end(), longa.begin(), igual))
    return false;
  return curta.size() == longa.size() || contar_caracteres(curta) >= minimo_prefixo;
}

// Each word becomes an FTS5 string ("" doubles a quote), so nothing the student types is ever
// read as query syntax; strings side by side must all match. Words of kMinimoPrefixo letters
// or more match as prefixes; a shorter one would expand to a large part of the index, so it
// matches whole words only.
std::string expressao_fts(const std::vector<std::string>& palavras) {
  std::string expressao;
  for (std::size_t i = 0; i < palavras.size(); ++i) {
    const auto& palavra = palavras[i];
    bool repetida = false;
    for (std::size_t j = 0; j < palavras.size() && !repetida; ++j)
      repetida = j != i && implicada(palavra, palavras[j], kMinimoPrefixo) &&
                 (palavra.size() < palavras[j].size() || j < i);
    if (repetida) continue;
    if (!expressao.empty()) expressao += ' ';
    expressao += '"';
    for (char c : palavra) {
      if (c == '"') expressao += '"';
      expressao += c;
    }
    expressao += contar_caracteres(palavra) >= kMinimoPrefixo ? "\"*" : "\"";
  }
  return expressao;
}

// Index rowids carry the owner's number above these bits (see kBuscaPorDono).
constexpr int kBitsSeq = 40;
constexpr std::int64_t kMascaraSeq = (std::int64_t{1} << kBitsSeq) - 1;

// The seqs of up to `limite` entries of `tabela` matching `expressao` among the owner's own.
std::vector<std::int64_t> achados(BancoDados& banco, const std::string& tabela, std::int64_t num_dono,
                                  const std::string& expressao, std::int64_t limite) {
  const std::int64_t inicio = num_dono << kBitsSeq, fim = (num_dono + 1) << kBitsSeq;
  const std::string filtro = " FROM " + tabela + " WHERE " + tabela + " MATCH ? AND rowid >= ? AND rowid < ?";
  auto contar = banco.preparar("SELECT COUNT(*) FROM (SELECT 1" + filtro + " LIMIT ?)");
  contar.com(expressao, inicio, fim, kMaximoOrdenados + 1);
  const std::int64_t total = contar.proxima_linha() ? contar.inteiro(0) : 0;
  std::vector<std::int64_t> seqs;
  if (total == 0) return seqs;
  auto cmd =
      banco.preparar("SELECT rowid" + filtro +
                     (total > kMaximoOrdenados ? " ORDER BY rowid DESC" : " ORDER BY rank") + " LIMIT ?");
  cmd.com(expressao, inicio, fim, limite);
  while (cmd.proxima_linha()) seqs.push_back(cmd.inteiro(0) & kMascaraSeq);
  return seqs;
}

}  // namespace

ArmazenamentoSqlite::Emprestimo::Emprestimo(ArmazenamentoSqlite& dono) : dono_(dono) {
  {
    std::lock_guard trava(dono_.mutex_);
    if (!dono_.livres_.empty()) {
      banco_ = std::move(dono_.livres_.back());
      dono_.livres_.pop_back();
    }
  }
  if (banco_) return;
  // Each connection is lent to one thread at a time.
  banco_ = std::make_unique<BancoDados>(dono_.arquivo_, 5000, BancoDados::Uso::exclusiva);
  // Reads come straight from the file's pages in the kernel's cache, one copy that every
  // connection shares, instead of each connection copying them into a cache of its own.
  banco_->executar("PRAGMA mmap_size=" + std::to_string(kMapaArquivo));
}

ArmazenamentoSqlite::Emprestimo::~Emprestimo() {
  std::lock_guard trava(dono_.mutex_);
  dono_.livres_.push_back(std::move(banco_));
}

ArmazenamentoSqlite::ArmazenamentoSqlite(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {
  Emprestimo banco(*this);
  migrar(*banco, "cadernos", kMigracoes);
}

ArmazenamentoSqlite::~ArmazenamentoSqlite() = default;

std::vector<Caderno> ArmazenamentoSqlite::listar_cadernos(const std::string& dono) {
  Emprestimo banco(*this);
  auto cmd = (*banco).preparar(std::string("SELECT ") + kColunasCaderno +
                               " FROM cadernos c WHERE c.dono = ? ORDER BY c.seq");
  cmd.com(dono);
  std::vector<Caderno> cadernos;
  while (cmd.proxima_linha()) cadernos.push_back(ler_caderno(cmd));
  return cadernos;
}

Caderno ArmazenamentoSqlite::criar_caderno(const std::string& dono, const NovoCaderno& novo) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  Caderno caderno{token_aleatorio(16), novo.nome, novo.materia, novo.professor, 0, 0};
  (*banco)
      .preparar("INSERT INTO cadernos (id, dono, nome, materia, professor) VALUES (?, ?, ?, ?, ?)")
      .com(caderno.id, dono, caderno.nome, caderno.materia, caderno.professor)
      .executar();
  return caderno;
}

bool ArmazenamentoSqlite::excluir_caderno(const std::string& dono, const std::string& caderno_id) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  // The pages first: deleted by the notebook's own trigger, each would bump the version of the
  // row being deleted, which SQLite leaves undefined. The cascade removes the links, and the
  // triggers the index entries; all or nothing.
  Transacao transacao(*banco);
  (*banco)
      .preparar("DELETE FROM paginas WHERE caderno_id IN (SELECT id FROM cadernos WHERE id = ? AND dono = ?)")
      .com(caderno_id, dono)
      .executar();
  const bool excluido =
      (*banco).preparar("DELETE FROM cadernos WHERE id = ? AND dono = ?").com(caderno_id, dono).executar() >
      0;
  transacao.confirmar();
  return excluido;
}

std::optional<std::int64_t> ArmazenamentoSqlite::versao_caderno(const std::string& dono,
                                                                const std::string& caderno_id) {
  Emprestimo banco(*this);
  auto cmd = (*banco).guardado(kSqlVersao);
  cmd.com(caderno_id, dono);
  if (!cmd.proxima_linha()) return std::nullopt;
  return cmd.inteiro(0);
}

std::optional<std::int64_t> ArmazenamentoSqlite::ler_paginas(const std::string& dono,
                                                             const std::string& caderno_id,
                                                             LeitorPaginas& leitor) {
  Emprestimo banco(*this);
  std::int64_t versao = 0;
  {
    auto contar = (*banco).guardado(kSqlContarPaginas);
    contar.com(caderno_id, dono);
    if (!contar.proxima_linha()) return std::nullopt;
    versao = contar.inteiro(0);
    leitor.comecar(static_cast<std::size_t>(contar.inteiro(1)));
  }
  // A later statement: it sees this version's pages or a newer one's.
  ler_paginas_do_caderno(*banco, caderno_id, false, leitor);
  return versao;
}

std::optional<Pagina> ArmazenamentoSqlite::criar_pagina(const std::string& dono, const NovaPagina& nova) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  Transacao transacao(*banco);
  if (!caderno_do_dono(*banco, dono, nova.caderno_id)) return std::nullopt;
  Pagina pagina{token_aleatorio(16), nova.caderno_id, nova.titulo, nova.tipo, false,
                nova.data_entrega,   nova.conteudo};
  (*banco)
      .preparar(
          "INSERT INTO paginas (id, caderno_id, titulo, tipo, concluida, data_entrega, conteudo) "
          "VALUES (?, ?, ?, ?, 0, ?, ?)")
      .com(pagina.id, pagina.caderno_id, pagina.titulo, pagina.tipo, pagina.data_entrega, pagina.conteudo)
      .executar();
  transacao.confirmar();
  return pagina;
}

bool ArmazenamentoSqlite::marcar_concluida(const std::string& dono, const std::string& pagina_id,
                                           bool concluida) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  return (*banco)
             .preparar(
                 "UPDATE paginas SET concluida = ? WHERE id = ? "
                 "AND caderno_id IN (SELECT id FROM cadernos WHERE dono = ?)")
             .com(concluida ? 1 : 0, pagina_id, dono)
             .executar() > 0;
}

bool ArmazenamentoSqlite::excluir_pagina(const std::string& dono, const std::string& pagina_id) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  return (*banco)
             .preparar(
                 "DELETE FROM paginas WHERE id = ? AND caderno_id IN (SELECT id FROM cadernos WHERE dono = "
                 "?)")
             .com(pagina_id, dono)
             .executar() > 0;
}

std::optional<std::vector<Pagina>> ArmazenamentoSqlite::tarefas_pendentes(const std::string& dono,
                                                                          const std::string& caderno_id) {
  Emprestimo banco(*this);
  if (!caderno_do_dono(*banco, dono, caderno_id)) return std::nullopt;
  return paginas_do_caderno(*banco, caderno_id, true);
}

std::vector<TarefaDoDia> ArmazenamentoSqlite::tarefas_pendentes_em(const std::string& dono,
                                                                   const std::string& data) {
  Emprestimo banco(*this);
  auto cmd =
      (*banco).preparar(std::string("SELECT ") + kColunasPagina +
                        ", c.nome FROM paginas p JOIN cadernos c ON c.id = p.caderno_id "
                        "WHERE c.dono = ? AND p.data_entrega = ? AND p.tipo = 'tarefa' AND p.concluida = 0 "
                        "ORDER BY c.seq, p.seq");
  cmd.com(dono, data);
  std::vector<TarefaDoDia> tarefas;
  while (cmd.proxima_linha()) tarefas.push_back(TarefaDoDia{ler_pagina(cmd), cmd.texto(7)});
  return tarefas;
}

ResultadoBusca ArmazenamentoSqlite::buscar(const std::string& dono, const std::vector<std::string>& palavras,
                                           std::size_t limite) {
  ResultadoBusca resultado;
  if (palavras.empty()) return resultado;
  auto expressao = expressao_fts(palavras);
  auto maximo = static_cast<std::int64_t>(limite);
  Emprestimo banco(*this);
  PrazoConsulta prazo(*banco, kPrazoBusca);
  auto numero = (*banco).preparar("SELECT num FROM donos WHERE uid = ?");
  numero.com(dono);
  if (!numero.proxima_linha()) return resultado;
  const auto num_dono = numero.inteiro(0);
  // The owner is checked again on every row: the index only narrows the search.
  auto caderno = (*banco).preparar(std::string("SELECT ") + kColunasCaderno +
                                   " FROM cadernos c WHERE c.seq = ? AND c.dono = ?");
  for (auto seq : achados(*banco, "cadernos_fts", num_dono, expressao, maximo)) {
    caderno.reiniciar();
    caderno.com(seq, dono);
    if (caderno.proxima_linha()) resultado.cadernos.push_back(ler_caderno(caderno));
  }
  auto pagina = (*banco).preparar(std::string("SELECT ") + kColunasPagina +
                                  " FROM paginas p JOIN cadernos c ON c.id = p.caderno_id "
                                  "WHERE p.seq = ? AND c.dono = ?");
  for (auto seq : achados(*banco, "paginas_fts", num_dono, expressao, maximo)) {
    pagina.reiniciar();
    pagina.com(seq, dono);
    if (pagina.proxima_linha()) resultado.paginas.push_back(ler_pagina(pagina));
  }
  return resultado;
}

std::optional<Conta> ArmazenamentoSqlite::obter_conta(const std::string& dono) {
  Emprestimo banco(*this);
  auto cmd = (*banco).preparar(
      "SELECT nome_aluno, email_professor_padrao, email_remetente, chave_app_cifrada FROM contas WHERE dono "
      "= ?");
  cmd.com(dono);
  if (!cmd.proxima_linha()) return std::nullopt;
  return Conta{cmd.texto(0), cmd.texto(1), cmd.texto(2), cmd.texto(3)};
}

void ArmazenamentoSqlite::alterar_conta(const std::string& dono, const std::string& nome_padrao,
                                        const AlteracaoConta& alteracao) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  Transacao transacao(*banco);
  (*banco)
      .preparar(
          "INSERT INTO contas (dono, nome_aluno) SELECT ?, ? "
          "WHERE NOT EXISTS (SELECT 1 FROM contas WHERE dono = ?)")
      .com(dono, nome_padrao, dono)
      .executar();
  auto alterar = [&](const char* coluna, const std::optional<std::string>& valor) {
    if (!valor) return;
    (*banco)
        .preparar(std::string("UPDATE contas SET ") + coluna + " = ? WHERE dono = ?")
        .com(*valor, dono)
        .executar();
  };
  alterar("nome_aluno", alteracao.nome_aluno);
  alterar("email_professor_padrao", alteracao.email_professor_padrao);
  alterar("email_remetente", alteracao.email_remetente);
  alterar("chave_app_cifrada", alteracao.chave_app_cifrada);
  transacao.confirmar();
}

bool ArmazenamentoSqlite::criar_link(const std::string& dono, const std::string& caderno_id,
                                     const std::string& hash_token, std::int64_t expira_em) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  Transacao transacao(*banco);
  if (!caderno_do_dono(*banco, dono, caderno_id)) return false;
  (*banco)
      .preparar("INSERT INTO links (hash_token, caderno_id, expira_em) VALUES (?, ?, ?)")
      .com(hash_token, caderno_id, expira_em)
      .executar();
  transacao.confirmar();
  return true;
}

bool ArmazenamentoSqlite::revogar_link(const std::string& dono, const std::string& hash_token) {
  std::lock_guard escrevendo(escrita_);
  Emprestimo banco(*this);
  return (*banco)
             .preparar(
                 "DELETE FROM links WHERE hash_token = ? "
                 "AND caderno_id IN (SELECT id FROM cadernos WHERE dono = ?)")
             .com(hash_token, dono)
             .executar() > 0;
}

std::optional<CadernoCompartilhado> ArmazenamentoSqlite::abrir_link(const std::string& hash_token,
                                                                    std::int64_t agora) {
  Emprestimo banco(*this);
  auto cmd = (*banco).preparar(std::string("SELECT ") + kColunasCaderno +
                               " FROM links l JOIN cadernos c ON c.id = l.caderno_id "
                               "WHERE l.hash_token = ? AND l.expira_em > ?");
  cmd.com(hash_token, agora);
  if (!cmd.proxima_linha()) return std::nullopt;
  CadernoCompartilhado compartilhado{ler_caderno(cmd), {}};
  compartilhado.paginas = paginas_do_caderno(*banco, compartilhado.caderno.id, false);
  return compartilhado;
}

}  // namespace lumaris::servidor
