// RSA keys for RS256 ID tokens: this server's own signing keys (kept by the Chaveiro), and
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
  // Empty when the text is not a PEM SubjectPublicKeyInfo with an RSA key.
  static std::optional<ChavePublica> de_pem(std::string_view pem);

  // SubjectPublicKeyInfo PEM, as de_pem() reads it.
  std::string pem() const;
  // The base64url modulus and exponent, the `n` and `e` of a JSON Web Key.
  std::pair<std::string, std::string> jwk() const;

  // `assinatura` is the raw signature (not base64url).
  bool verificar_rs256(std::string_view dados, std::string_view assinatura) const;

 private:
  PonteiroChave chave_;
};

class ChaveAssinatura {
 public:
  // Reads a PEM private key; throws std::runtime_error when it is not an RSA one.
  static ChaveAssinatura de_pem(std::string_view pem);
  // Reads the PEM private key in `arquivo`, as de_pem().
  static ChaveAssinatura ler(const std::filesystem::path& arquivo);
  // A fresh 2048-bit key.
  static ChaveAssinatura gerar();

  std::string assinar_rs256(std::string_view dados) const;
  const std::string& kid() const { return kid_; }
  const ChavePublica& publica() const { return publica_; }
  // The key as PKCS#8 PEM, as de_pem() reads it.
  std::string pem_privado() const;
  std::pair<std::string, std::string> jwk_publica() const { return publica_.jwk(); }

 private:
  explicit ChaveAssinatura(PonteiroChave chave);
  PonteiroChave chave_;
  ChavePublica publica_;
  std::string kid_;
};

}  // namespace lumaris::servidor::identidade
