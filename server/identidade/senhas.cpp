#include "identidade/senhas.h"

#include <sodium.h>

#include <stdexcept>

#include "comum/seguranca.h"

namespace lumaris::servidor::identidade {

std::string gerar_hash_senha(std::string_view senha) {
  iniciar_sodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, senha.data(), senha.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  return hash;
}

bool senha_confere(const std::string& hash, std::string_view senha) {
  return crypto_pwhash_str_verify(hash.c_str(), senha.data(), senha.size()) == 0;
}

std::size_t contar_caracteres(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string normalizar_email(std::string_view email) {
  std::string saida(email);
  for (char& c : saida)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return saida;
}

bool email_valido(std::string_view email) {
  if (email.size() > kMaximoBytesEmail) return false;
  auto arroba = email.find('@');
  if (arroba == std::string_view::npos || arroba == 0 || arroba + 1 == email.size() ||
      email.find('@', arroba + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : email)
    if (c <= ' ' || c == 0x7F) return false;
  auto dominio = email.substr(arroba + 1);
  return dominio.front() != '.' && dominio.back() != '.';
}

std::string gerar_uid() {
  static constexpr std::string_view kAlfabeto =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  iniciar_sodium();
  std::string uid(28, '\0');
  for (char& c : uid) c = kAlfabeto[randombytes_uniform(static_cast<uint32_t>(kAlfabeto.size()))];
  return uid;
}

}  // namespace lumaris::servidor::identidade
