// lumaris-senhas: the helper process of lumaris-server's password hashing (PoolSenhas). It reads
// requests on standard input, a socket to its worker (protocolo_senhas.h), answers on the same
// socket, and ends when the worker closes it. It hashes with libsodium at the interactive limits.
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "identidade/formato_hash.h"
#include "identidade/protocolo_senhas.h"

namespace {

using namespace lumaris::servidor::identidade::protocolo_senhas;
using lumaris::servidor::identidade::ler_hash;

constexpr int kCanal = 0;

std::uint8_t conferir(const std::string& hash, const std::vector<char>& senha) {
  // libsodium reads the hash up to its NUL: one inside it would check a shorter text.
  if (hash.find('\0') != std::string::npos) return kNaoConfere;
  // crypto_pwhash_str_verify fails with EINVAL both on a mismatch and when it could not have
  // its memory; crypto_pwhash says ENOMEM for the latter. So the stored form is computed here.
  auto lido = ler_hash(hash);
  if (!lido || lido->sal.size() != crypto_pwhash_SALTBYTES)
    return crypto_pwhash_str_verify(hash.c_str(), senha.data(), senha.size()) == 0 ? kConfere : kNaoConfere;
  std::vector<unsigned char> calculado(lido->hash.size());
  if (crypto_pwhash(calculado.data(), calculado.size(), senha.data(), senha.size(), lido->sal.data(),
                    lido->passadas, std::size_t{lido->memoria_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return errno == ENOMEM ? kSemMemoria : kNaoConfere;
  return sodium_memcmp(calculado.data(), lido->hash.data(), calculado.size()) == 0 ? kConfere : kNaoConfere;
}

bool atender(std::uint32_t pedido, const std::string& hash, const std::vector<char>& senha) {
  if (pedido == kPedidoConfere) {
    const std::uint8_t resposta = conferir(hash, senha);
    return escrever_tudo(kCanal, &resposta, sizeof resposta);
  }
  char gerado[crypto_pwhash_STRBYTES];
  std::uint32_t bytes = 0;
  if (crypto_pwhash_str(gerado, senha.data(), senha.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
    bytes = static_cast<std::uint32_t>(std::strlen(gerado));
  return escrever_tudo(kCanal, &bytes, sizeof bytes) && escrever_tudo(kCanal, gerado, bytes);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  std::string hash;
  std::vector<char> senha;
  for (;;) {
    Cabecalho cabecalho;
    if (!ler_tudo(kCanal, &cabecalho, sizeof cabecalho)) return 0;
    if ((cabecalho.pedido != kPedidoConfere && cabecalho.pedido != kPedidoGerar) ||
        cabecalho.bytes_hash > kMaximoHash || cabecalho.bytes_senha > kMaximoSenha)
      return 2;
    hash.resize(cabecalho.bytes_hash);
    senha.resize(cabecalho.bytes_senha);
    const bool lido =
        ler_tudo(kCanal, hash.data(), hash.size()) && ler_tudo(kCanal, senha.data(), senha.size());
    const bool atendido = lido && atender(cabecalho.pedido, hash, senha);
    sodium_memzero(senha.data(), senha.size());
    if (!atendido) return 0;
  }
}
