// Hashes made by libsodium itself, as older servers stored them.
#pragma once

#include <sodium.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace lumaris::servidor::teste_identidade {

inline std::string hash_libsodium(std::string_view senha, unsigned long long passadas, std::size_t memoria,
                                  int alg) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, senha.data(), senha.size(), passadas, memoria, alg) != 0)
    throw std::runtime_error("libsodium could not hash");
  return hash;
}

}  // namespace lumaris::servidor::teste_identidade
