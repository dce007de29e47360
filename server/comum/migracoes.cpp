#include "comum/migracoes.h"

#include <string>

#include "comum/erros.h"

namespace lumaris::servidor {

namespace {

constexpr const char* kTabelaVersoes =
    "CREATE TABLE IF NOT EXISTS versoes_esquema (componente TEXT PRIMARY KEY, versao INTEGER NOT NULL)";

// The list must be 1, 2, 3...: a gap or repeat is a programming error, caught on first start.
int ultima_versao(std::string_view componente, std::span<const Migracao> migracoes) {
  int esperada = 1;
  for (const auto& migracao : migracoes) {
    if (migracao.numero != esperada)
      throw ErroBanco("migrations of " + std::string(componente) + " are not numbered 1, 2, 3...");
    ++esperada;
  }
  return esperada - 1;
}

void recusar_se_mais_nova(std::string_view componente, int atual, int ultima) {
  if (atual > ultima)
    throw ErroConfiguracao("the database holds schema version " + std::to_string(atual) + " of " +
                           std::string(componente) + ", newer than this server knows (" +
                           std::to_string(ultima) + "); run the newer lumaris-server that wrote it");
}

// The same steps on either engine; only the SQL's parameter marks and the lock differ.
template <typename Transacao, typename Conexao>
int migrar_em(Conexao& conexao, std::string_view componente, std::span<const Migracao> migracoes,
              const char* ler, const char* gravar, const char* travar) {
  const int ultima = ultima_versao(componente, migracoes);
  Transacao transacao(conexao);
  if (travar) conexao.executar(travar);
  conexao.executar(kTabelaVersoes);
  int atual = 0;
  {
    auto consulta = conexao.preparar(ler);
    consulta.com(componente);
    if (consulta.proxima_linha()) atual = static_cast<int>(consulta.inteiro(0));
  }
  recusar_se_mais_nova(componente, atual, ultima);
  if (atual == ultima) return atual;
  for (const auto& migracao : migracoes)
    if (migracao.numero > atual) conexao.executar(migracao.sql);
  conexao.preparar(gravar).com(componente, ultima).executar();
  transacao.confirmar();
  return ultima;
}

}  // namespace

int migrar(BancoDados& banco, std::string_view componente, std::span<const Migracao> migracoes) {
  // BEGIN IMMEDIATE already lets one writer in at a time.
  return migrar_em<Transacao>(banco, componente, migracoes,
                              "SELECT versao FROM versoes_esquema WHERE componente = ?",
                              "INSERT INTO versoes_esquema (componente, versao) VALUES (?, ?) "
                              "ON CONFLICT (componente) DO UPDATE SET versao = excluded.versao",
                              nullptr);
}

int migrar(ConexaoPostgres& conexao, std::string_view componente, std::span<const Migracao> migracoes) {
  // Held to the end of the transaction: a second server starting at once waits there, then
  // finds the work done. The key is any fixed number, the same for every part.
  return migrar_em<TransacaoPostgres>(conexao, componente, migracoes,
                                      "SELECT versao FROM versoes_esquema WHERE componente = $1",
                                      "INSERT INTO versoes_esquema (componente, versao) VALUES ($1, $2) "
                                      "ON CONFLICT (componente) DO UPDATE SET versao = excluded.versao",
                                      "SELECT pg_advisory_xact_lock(7413220160)");
}

}  // namespace lumaris::servidor
