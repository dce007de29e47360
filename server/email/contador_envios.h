// How many e-mails each sender (a student, an address asking for reset links) sent lately,
// kept in the server's database so that every instance on it counts against the same limits.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace lumaris::servidor {
class PoolPostgres;
}

namespace lumaris::servidor::email {

class ContadorEnvios {
 public:
  virtual ~ContadorEnvios() = default;

  // Counts one send of `chave` at `agora`, unless `chave` already has `por_hora` sends within
  // the hour before `agora` or `por_dia` within the day before it: then false, and nothing is
  // counted. Atomic for every thread and every instance on the database. Sends older than a
  // day are dropped as it goes.
  virtual bool contar(const std::string& chave, std::chrono::system_clock::time_point agora, int por_hora,
                      int por_dia) = 0;
};

// In a SQLite file (the notebooks' one); instances sharing the data folder share the counts.
std::unique_ptr<ContadorEnvios> abrir_contador_sqlite(const std::filesystem::path& arquivo);
// In the server's PostgreSQL database, through its pool, which must outlive the counter.
std::unique_ptr<ContadorEnvios> abrir_contador_postgres(PoolPostgres& pool);

}  // namespace lumaris::servidor::email
