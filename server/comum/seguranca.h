// Small security helpers shared by the server's parts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumaris::servidor {

// Makes libsodium ready; every use of its generator or hashes goes through here first.
// Throws std::runtime_error when the library cannot start.
void iniciar_sodium();

// Base64url without padding, as JWTs and URLs want it.
std::string base64url_codificar(std::string_view dados);
// Empty optional when the text is not valid base64url (padding is not accepted).
std::optional<std::string> base64url_decodificar(std::string_view texto);

// `bytes` random bytes from the system's secure generator, as base64url
// (32 bytes, 256 bits, give a 43-character token).
std::string token_aleatorio(std::size_t bytes = 32);

// SHA-256 as 64 lowercase hexadecimal digits: how tokens are kept, so that a copy of the
// database gives nothing that can be presented back to the server.
std::string sha256_hex(std::string_view dados);

// Compares without leaking, through timing, where the first difference lies.
bool iguais_tempo_constante(std::string_view a, std::string_view b);

// Escapes & < > " ' for HTML text and attribute values.
std::string escapar_html(std::string_view texto);

}  // namespace lumaris::servidor
