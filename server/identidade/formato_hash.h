// The stored text of an Argon2id password hash, read by both the hashing workers and their
// helper process (lumaris-senhas).
#pragma once

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumaris::servidor::identidade {

inline constexpr std::string_view kPrefixoArgon2id = "$argon2id$v=19$";
// The memory a hash is computed here with: libsodium's interactive limit, a worker's work area.
inline constexpr std::uint32_t kMemoriaHashKiB = crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024;

struct HashArgon2id {
  std::uint32_t memoria_kib;
  std::uint32_t passadas;
  std::vector<std::uint8_t> sal;
  std::vector<std::uint8_t> hash;
};

// "$argon2id$v=19$m=M,t=T,p=1$SAL$HASH" with at most kMemoriaHashKiB; anything else (Argon2i,
// several lanes, more memory, a damaged text) is left to libsodium's own check.
std::optional<HashArgon2id> ler_hash(std::string_view texto);

}  // namespace lumaris::servidor::identidade
