// RSA keys for RS256 ID tokens: this server's own signing key, kept in the data folder, and
// public keys taken from X.509 certificates (Google's, for the "firebase" token source) or
// from JSON Web Keys (Google's sign-in key set).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct evp_pkey_st;

namespace lumaris::servidor::identidade {

using PonteiroChave = std::shared_ptr<evp_pkey_st>;

class ChavePublica {
 public:
  explicit ChavePublica(PonteiroChave chave) : chave_(std::move(chave)) {}
  // Empty when the text is not a PEM certificate with an RSA key.
  static std::optional<ChavePublica> de_certificado_pem(std::string_view pem);
  // From the base64url modulus `n` and exponent `e` of an RSA JSON Web Key; empty when they
  // do not decode to a key.
  static std::optional<ChavePublica> de_jwk(std::string_view n, std::string_view e);

  // `assinatura` is the raw signature (not base64url).
  bool verificar_rs256(std::string_view dados, std::string_view assinatura) const;

 private:
  PonteiroChave chave_;
};

class ChaveAssinatura {
 public:
  // Reads the PEM private key at `arquivo`, or makes a new 2048-bit key there. The file is
  // created with mode 0600 and appears complete or not at all, so a crash never leaves a
  // half-written key and two starting servers end up with the same one.
  static ChaveAssinatura carregar_ou_criar(const std::filesystem::path& arquivo);
  // A fresh key that lives in memory only.
  static ChaveAssinatura gerar();

  std::string assinar_rs256(std::string_view dados) const;
  const std::string& kid() const { return kid_; }
  const ChavePublica& publica() const { return publica_; }
  // The key as PKCS#8 PEM; for writing it to its file.
  std::string pem_privado() const;
  // The public half as base64url modulus and exponent, the `n` and `e` of a JSON Web Key.
  std::pair<std::string, std::string> jwk_publica() const;

 private:
  explicit ChaveAssinatura(PonteiroChave chave);
  static ChaveAssinatura ler(const std::filesystem::path& arquivo);
  PonteiroChave chave_;
  ChavePublica publica_;
  std::string kid_;
};

}  // namespace lumaris::servidor::identidade
