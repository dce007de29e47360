// Numbered schema changes for either engine. Each part of the server (notebooks, identity)
// keeps its own list and its version in the table versoes_esquema, so that several parts can
// share one database.
#pragma once

#include <span>
#include <string_view>

#include "comum/banco_dados.h"
#include "comum/postgres.h"

namespace lumaris::servidor {

// Migration N takes the schema from version N - 1 to N; the first is 1.
struct Migracao {
  int numero;
  std::string_view sql;
};

// Runs, in one transaction, the migrations newer than the stored version of `componente`, and
// stores the new version; returns it. Throws ErroConfiguracao when the database holds a newer
// version than the last of `migracoes` (a newer server wrote it), and ErroBanco when a
// migration fails (nothing of it stays).
int migrar(BancoDados& banco, std::string_view componente, std::span<const Migracao> migracoes);
// The same on PostgreSQL; servers starting at once on one database take their turns.
int migrar(ConexaoPostgres& conexao, std::string_view componente, std::span<const Migracao> migracoes);

}  // namespace lumaris::servidor
