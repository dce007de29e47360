// Passwords and the e-mail addresses they belong to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumaris::servidor::identidade {

// Argon2id at libsodium's interactive limits, in its self-describing string form.
std::string gerar_hash_senha(std::string_view senha);
bool senha_confere(const std::string& hash, std::string_view senha);

// Firebase's rule: at least 6 characters (not bytes).
inline constexpr std::size_t kTamanhoMinimoSenha = 6;
std::size_t contar_caracteres(std::string_view utf8);

// The address as stored and compared: lower case, as Firebase keeps it.
std::string normalizar_email(std::string_view email);
// At most kMaximoBytesEmail bytes, as the mail standards allow.
inline constexpr std::size_t kMaximoBytesEmail = 320;
bool email_valido(std::string_view email);
// Longer names and passwords are refused rather than stored or hashed.
inline constexpr std::size_t kMaximoCaracteresNome = 256;
inline constexpr std::size_t kMaximoBytesSenha = 4096;

// Firebase-style user id: 28 random letters and digits.
std::string gerar_uid();

}  // namespace lumaris::servidor::identidade
