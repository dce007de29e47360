/*
 * Parses the stored text of an Argon2id hash strictly from left to right: each step checks the
 * literal it expects, drops it from the front of the view and leaves the rest to the next step.
 * The cost parameters are range-checked before the salt and hash are decoded from base64. The
 * first mismatch gives an empty result, so the caller never gets a partly filled hash.
 */
#include "identidade/formato_hash.h"

#include <charconv>
#include <string>
#include <system_error>

namespace lumaris::servidor::identidade {

namespace {

// The buffer starts at `maximo` bytes, so longer input makes the decoder fail instead of being cut
// short.
std::optional<std::vector<std::uint8_t>> de_base64(std::string_view texto, std::size_t minimo,
                                                   std::size_t maximo) {
  std::vector<std::uint8_t> bytes(maximo);
  std::size_t tamanho = 0;
  const char* fim = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without reporting an error, so
  // `fim` must be compared with the end of the text.
  if (sodium_base642bin(bytes.data(), bytes.size(), texto.data(), texto.size(), nullptr, &tamanho, &fim,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      fim != texto.data() + texto.size() || tamanho < minimo)
    return std::nullopt;
  bytes.resize(tamanho);
  return bytes;
}

// Reads the decimal number up to `fim` (exclusive) at the front of `texto`, and drops both.
std::optional<std::uint32_t> ler_numero(std::string_view& texto, char fim) {
  auto posicao = texto.find(fim);
  if (posicao == std::string_view::npos) return std::nullopt;
  std::uint32_t numero = 0;
  auto [ate, erro] = std::from_chars(texto.data(), texto.data() + posicao, numero);
  // from_chars stops at the first non-digit, hence the check that it reached `fim`: "65536,t=3"
  // yields 65536 and leaves "t=3", while "65x," is refused, as is a number too large for 32 bits.
  if (erro != std::errc() || ate != texto.data() + posicao || posicao == 0) return std::nullopt;
  texto.remove_prefix(posicao + 1);
  return numero;
}

}  // namespace

std::optional<HashArgon2id> ler_hash(std::string_view texto) {
  if (texto.substr(0, kPrefixoArgon2id.size()) != kPrefixoArgon2id) return std::nullopt;
  texto.remove_prefix(kPrefixoArgon2id.size());
  HashArgon2id lido;
  if (texto.substr(0, 2) != "m=") return std::nullopt;
  texto.remove_prefix(2);
  auto memoria = ler_numero(texto, ',');
  if (!memoria || texto.substr(0, 2) != "t=") return std::nullopt;
  texto.remove_prefix(2);
  auto passadas = ler_numero(texto, ',');
  if (!passadas || texto.substr(0, 4) != "p=1$") return std::nullopt;
  texto.remove_prefix(4);
  if (*memoria < 8 || *memoria > kMemoriaHashKiB || *passadas < 1) return std::nullopt;
  auto separador = texto.find('$');
  if (separador == std::string_view::npos) return std::nullopt;
  auto sal = de_base64(texto.substr(0, separador), 8, 64);
  // A further '$' stays in this part and makes the decoding fail, since it is not a base64
  // character.
  auto hash = de_base64(texto.substr(separador + 1), 16, 64);
  if (!sal || !hash) return std::nullopt;
  return HashArgon2id{*memoria, *passadas, std::move(*sal), std::move(*hash)};
}

}  // namespace lumaris::servidor::identidade
