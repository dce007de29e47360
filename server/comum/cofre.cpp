/*
 * Seals short texts with libsodium's secretbox under one symmetric key held in memory for the
 * object's lifetime. Construction starts libsodium, creates the key file if it is missing, then
 * loads the key from disk; both cipher methods depend on that key. Sealed values carry their own
 * nonce, so opening one needs nothing but the key.
 */
#include "comum/cofre.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "comum/seguranca.h"

namespace lumaris::servidor {

namespace {

std::string ler_chave(const std::filesystem::path& arquivo) {
  int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // One byte more than a key, so that a longer file shows: with 32-byte keys, a 33-byte file reads
  // as 33 and is refused, as is a short one.
  std::string chave(crypto_secretbox_KEYBYTES + 1, '\0');
  ssize_t lidos = ::read(fd, chave.data(), chave.size());
  ::close(fd);
  if (lidos != static_cast<ssize_t>(crypto_secretbox_KEYBYTES))
    throw std::runtime_error("the key file " + arquivo.string() + " does not hold a valid key");
  chave.resize(crypto_secretbox_KEYBYTES);
  return chave;
}

// Written whole under a temporary name, then linked to its own: a server starting beside
// another on one folder reads either no key file or a complete one, and link() never replaces
// a key another server has already put there.
void criar_chave(const std::filesystem::path& arquivo) {
  // Beside the final name, because link() cannot cross file systems.
  std::string temporario = arquivo.string() + ".XXXXXX";
  int fd = ::mkostemp(temporario.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot create the key file " + arquivo.string());
  std::string chave(crypto_secretbox_KEYBYTES, '\0');
  crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(chave.data()));
  // Flushed before it gets its final name, so that a crash cannot leave that name on an incomplete
  // key.
  bool ok = ::write(fd, chave.data(), chave.size()) == static_cast<ssize_t>(chave.size()) && ::fsync(fd) == 0;
  ::close(fd);
  sodium_memzero(chave.data(), chave.size());
  // EEXIST counts as success: another server's key is in place, and this one is dropped.
  ok = ok && (::link(temporario.c_str(), arquivo.c_str()) == 0 || errno == EEXIST);
  ::unlink(temporario.c_str());
  if (!ok) throw std::runtime_error("cannot write the key file " + arquivo.string());
}

}  // namespace

Cofre::Cofre(const std::filesystem::path& arquivo_chave) {
  iniciar_sodium();
  if (!std::filesystem::exists(arquivo_chave)) criar_chave(arquivo_chave);
  // Read back even after creating it, since the file may hold the key of a server that got there
  // first.
  chave_ = ler_chave(arquivo_chave);
  if (chave_.empty()) throw std::runtime_error("cannot read the key file " + arquivo_chave.string());
}

Cofre::~Cofre() { sodium_memzero(chave_.data(), chave_.size()); }

std::string Cofre::cifrar(std::string_view texto) const {
  // Nonce (24 bytes), tag (16), then ciphertext as long as the text: 5 bytes of text make 45, or
  // 60 base64url characters.
  std::string saida(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + texto.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(saida.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), nonce,
                        reinterpret_cast<const unsigned char*>(chave_.data()));
  return base64url_codificar(saida);
}

std::optional<std::string> Cofre::decifrar(std::string_view cifrado) const {
  auto dados = base64url_decodificar(cifrado);
  // Without this check the unsigned subtraction below would wrap. Exactly 40 bytes is a sealed
  // empty text, which returns an empty string, not nullopt.
  if (!dados || dados->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(dados->data());
  std::string texto(dados->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(texto.data()),
                                 nonce + crypto_secretbox_NONCEBYTES,
                                 dados->size() - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(chave_.data())) != 0)
    return std::nullopt;
  return texto;
}

}  // namespace lumaris::servidor
