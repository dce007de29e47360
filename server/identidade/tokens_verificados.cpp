/*
 * Remembers verified tokens in a hash map guarded by one mutex. Storing and looking up both reduce
 * the token to its digest before taking the lock, so hashing holds up no other thread. Expired
 * entries leave when they are looked up or when a full map needs room, so the count may include
 * some.
 */
#include "identidade/tokens_verificados.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace lumaris::servidor::identidade {

std::size_t TokensVerificados::HashChave::operator()(const Chave& chave) const {
  // The key is already a cryptographic hash: any eight of its bytes spread evenly.
  std::size_t valor;
  std::memcpy(&valor, chave.data(), sizeof valor);
  return valor;
}

TokensVerificados::Chave TokensVerificados::chave_de(std::string_view token) {
  Chave chave;
  crypto_generichash(chave.data(), chave.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return chave;
}

std::optional<TokensVerificados::Verificado> TokensVerificados::achar(std::string_view token,
                                                                      std::int64_t agora) {
  const auto chave = chave_de(token);
  std::lock_guard trava(mutex_);
  auto achado = tokens_.find(chave);
  if (achado == tokens_.end()) return std::nullopt;
  if (agora >= achado->second.valido_ate) {
    tokens_.erase(achado);
    return std::nullopt;
  }
  return achado->second;
}

void TokensVerificados::guardar(std::string_view token, Verificado verificado, std::int64_t agora) {
  // Without this, a bound of zero would still keep one token: the map is cleared, then the new one
  // goes in.
  if (maximo_ == 0) return;
  // With `agora` 1000, an expiry of 1020 stays 1020, while 4600 becomes 1300.
  verificado.valido_ate = std::min(verificado.valido_ate, agora + kVidaS);
  const auto chave = chave_de(token);
  std::lock_guard trava(mutex_);
  if (tokens_.size() >= maximo_) {
    std::erase_if(tokens_, [&](const auto& par) { return agora >= par.second.valido_ate; });
    if (tokens_.size() >= maximo_) tokens_.clear();
  }
  tokens_.insert_or_assign(chave, std::move(verificado));
}

std::size_t TokensVerificados::quantos() const {
  std::lock_guard trava(mutex_);
  return tokens_.size();
}

}  // namespace lumaris::servidor::identidade
