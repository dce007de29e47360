#include "backend/armazenamento_cadernos_sqlite.h"

#include <algorithm>
#include <array>
#include <utility>

#include "comum/migracoes.h"
#include "comum/seguranca.h"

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

// Databases made before versions were stored already hold the first schema; its IF NOT EXISTS
// statements then change nothing and the version becomes 1.
constexpr std::array<Migracao, 1> kMigracoes = {{{1, kEsquema}}};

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

std::vector<Pagina> paginas_do_caderno(BancoDados& banco, const std::string& caderno_id,
                                       bool so_tarefas_pendentes) {
  std::string sql = std::string("SELECT ") + kColunasPagina + " FROM paginas p WHERE p.caderno_id = ?";
  if (so_tarefas_pendentes) sql += " AND p.tipo = 'tarefa' AND p.concluida = 0";
  sql += " ORDER BY p.seq";
  auto cmd = banco.preparar(sql);
  cmd.com(caderno_id);
  std::vector<Pagina> paginas;
  while (cmd.proxima_linha()) paginas.push_back(ler_pagina(cmd));
  return paginas;
}

// A search that takes longer than this is stopped, whatever its words.
constexpr std::chrono::milliseconds kPrazoBusca{1500};

std::size_t caracteres(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Each word becomes an FTS5 string ("" doubles a quote), so nothing the student types is ever
// read as query syntax; strings side by side must all match. Words of kMinimoPrefixo letters
// or more match as prefixes; a shorter one would expand to a large part of the index, so it
// matches whole words only.
std::string expressao_fts(const std::vector<std::string>& palavras) {
  constexpr std::size_t kMinimoPrefixo = 3;
  std::string expressao;
  for (const auto& palavra : palavras) {
    if (!expressao.empty()) expressao += ' ';
    expressao += '"';
    for (char c : palavra) {
      if (c == '"') expressao += '"';
      expressao += c;
    }
    expressao += caracteres(palavra) >= kMinimoPrefixo ? "\"*" : "\"";
  }
  return expressao;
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
  if (!banco_) banco_ = std::make_unique<BancoDados>(dono_.arquivo_);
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
  // One statement: the cascade removes pages and links, and the triggers their index entries,
  // all or nothing.
  return (*banco)
             .preparar("DELETE FROM cadernos WHERE id = ? AND dono = ?")
             .com(caderno_id, dono)
             .executar() > 0;
}

std::optional<std::vector<Pagina>> ArmazenamentoSqlite::listar_paginas(const std::string& dono,
                                                                       const std::string& caderno_id) {
  Emprestimo banco(*this);
  if (!caderno_do_dono(*banco, dono, caderno_id)) return std::nullopt;
  return paginas_do_caderno(*banco, caderno_id, false);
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
  auto cadernos = (*banco).preparar(std::string("SELECT ") + kColunasCaderno +
                                    " FROM cadernos_fts f JOIN cadernos c ON c.seq = f.rowid "
                                    "WHERE cadernos_fts MATCH ? AND c.dono = ? ORDER BY f.rank LIMIT ?");
  cadernos.com(expressao, dono, maximo);
  while (cadernos.proxima_linha()) resultado.cadernos.push_back(ler_caderno(cadernos));
  auto paginas = (*banco).preparar(std::string("SELECT ") + kColunasPagina +
                                   " FROM paginas_fts f JOIN paginas p ON p.seq = f.rowid "
                                   "JOIN cadernos c ON c.id = p.caderno_id "
                                   "WHERE paginas_fts MATCH ? AND c.dono = ? ORDER BY f.rank LIMIT ?");
  paginas.com(expressao, dono, maximo);
  while (paginas.proxima_linha()) resultado.paginas.push_back(ler_pagina(paginas));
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
