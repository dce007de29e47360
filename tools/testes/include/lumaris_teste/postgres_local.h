// Test support for the server's PostgreSQL code: fresh databases on the throw-away cluster
// that the ctest fixture `postgres` starts (tools/testes/postgres.sh). Only for tests that
// link lumaris_servidor_comum and are declared with POSTGRES.
#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "comum/postgres.h"
#include "comum/seguranca.h"

namespace lumaris::teste {

// The fixture's folder, holding `url` and `senha`.
inline std::string pasta_postgres() {
  const char* pasta = std::getenv("LUMARIS_POSTGRES_DIR");
  if (!pasta) throw std::runtime_error("LUMARIS_POSTGRES_DIR is not set (run through ctest)");
  return pasta;
}

// The cluster's maintenance database, as its superuser.
inline servidor::ConfigPostgres config_postgres_administrador() {
  std::ifstream in(pasta_postgres() + "/url");
  servidor::ConfigPostgres config;
  if (!std::getline(in, config.url) || config.url.empty())
    throw std::runtime_error("the test PostgreSQL cluster is not running");
  config.senha = servidor::ler_arquivo_senha(pasta_postgres() + "/senha");
  return config;
}

// A database of its own for one test, left for the cluster's removal to take away.
inline servidor::ConfigPostgres banco_postgres_novo() {
  auto config = config_postgres_administrador();
  const std::string nome = "lumaris_" + servidor::sha256_hex(servidor::token_aleatorio()).substr(0, 16);
  {
    servidor::ConexaoPostgres administrador(config);
    // The name is hexadecimal digits made here; CREATE DATABASE takes no parameters.
    administrador.executar("CREATE DATABASE " + nome);
  }
  config.url = config.url.substr(0, config.url.rfind("dbname=")) + "dbname=" + nome;
  return config;
}

}  // namespace lumaris::teste
