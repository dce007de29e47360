/*
 * Wraps libsodium for base64url text, random tokens, SHA-256 and comparison, and adds an HTML
 * escaper that needs no library. The functions share no state of their own. token_aleatorio builds
 * on two others: it readies libsodium, fills a buffer with random bytes and encodes it with
 * base64url_codificar.
 */
#include "comum/seguranca.h"

#include <sodium.h>

#include <stdexcept>

namespace lumaris::servidor {

void iniciar_sodium() {
  // sodium_init is thread-safe and cheap after the first call.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string base64url_codificar(std::string_view dados) {
  constexpr int variante = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The library's length counts a terminating NUL: 32 bytes ask for 44 characters, and 43 remain
  // after the trim below.
  std::string saida(sodium_base64_encoded_len(dados.size(), variante), '\0');
  sodium_bin2base64(saida.data(), saida.size(), reinterpret_cast<const unsigned char*>(dados.data()),
                    dados.size(), variante);
  saida.resize(saida.size() - 1);  // the terminating NUL
  return saida;
}

std::optional<std::string> base64url_decodificar(std::string_view texto) {
  // Four characters carry three bytes, so this is enough: 43 characters give 33 bytes of room for
  // 32.
  std::string saida(texto.size() * 3 / 4 + 1, '\0');
  std::size_t tamanho = 0;
  const char* fim = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the end must be checked too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(saida.data()), saida.size(), texto.data(),
                        texto.size(), nullptr, &tamanho, &fim,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      fim != texto.data() + texto.size())
    return std::nullopt;
  saida.resize(tamanho);
  return saida;
}

std::string token_aleatorio(std::size_t bytes) {
  iniciar_sodium();
  std::string bruto(bytes, '\0');
  randombytes_buf(bruto.data(), bruto.size());
  return base64url_codificar(bruto);
}

std::string sha256_hex(std::string_view dados) {
  unsigned char resumo[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(resumo, reinterpret_cast<const unsigned char*>(dados.data()), dados.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, resumo, sizeof resumo);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

bool iguais_tempo_constante(std::string_view a, std::string_view b) {
  // sodium_memcmp takes one length for both sides. Only the contents are compared in constant
  // time; a different length returns at once.
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string escapar_html(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  // One pass over the input, so the ampersand of an entity just written is not escaped again.
  for (char c : texto) {
    switch (c) {
      case '&':
        saida += "&amp;";
        break;
      case '<':
        saida += "&lt;";
        break;
      case '>':
        saida += "&gt;";
        break;
      case '"':
        saida += "&quot;";
        break;
      case '\'':
        saida += "&#39;";
        break;
      default:
        saida += c;
    }
  }
  return saida;
}

}  // namespace lumaris::servidor
