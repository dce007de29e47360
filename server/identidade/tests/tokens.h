// Tokens made by hand, to show what the checks refuse.
#pragma once

#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "comum/seguranca.h"
#include "identidade/chave_rsa.h"

namespace lumaris::servidor::teste_identidade {

using nlohmann::json;

// Gives the signing input of a JWT: base64url header, a dot, base64url payload. Both signers sign
// exactly this text and append their signature after a second dot.
inline std::string juntar(const json& cabecalho, const json& carga) {
  return base64url_codificar(cabecalho.dump()) + "." + base64url_codificar(carga.dump());
}

// The header is written as given and `alg` is not compared with the method used, so a test can
// pair any header with an RS256 signature.
inline std::string assinar_rs256(const json& cabecalho, const json& carga,
                                 const identidade::ChaveAssinatura& chave) {
  std::string conteudo = juntar(cabecalho, carga);
  return conteudo + "." + base64url_codificar(chave.assinar_rs256(conteudo));
}

// Same layout as assinar_rs256, but the third part is an HMAC-SHA256 keyed with the raw bytes of
// `segredo`.
inline std::string assinar_hs256(const json& cabecalho, const json& carga, const std::string& segredo) {
  std::string conteudo = juntar(cabecalho, carga);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int tamanho = 0;
  HMAC(EVP_sha256(), segredo.data(), static_cast<int>(segredo.size()),
       reinterpret_cast<const unsigned char*>(conteudo.data()), conteudo.size(), mac, &tamanho);
  // HMAC sets `tamanho` to 32 for SHA-256. The length is passed explicitly because the MAC may
  // hold zero bytes, which would end a C string early.
  return conteudo + "." + base64url_codificar(std::string(reinterpret_cast<char*>(mac), tamanho));
}

// Firebase's claims for an ID token issued `agora`.
inline json claims_firebase(const std::string& projeto, const std::string& uid, std::int64_t agora) {
  // `user_id` and `sub` carry the same uid, and the token lives 3600 s from `agora`. The double
  // braces around `sign_in_provider` make a nested object; a single pair would give an array of
  // two strings.
  return {{"iss", "https://securetoken.google.com/" + projeto},
          {"aud", projeto},
          {"auth_time", agora},
          {"user_id", uid},
          {"sub", uid},
          {"iat", agora},
          {"exp", agora + 3600},
          {"email", "teste@x.example"},
          {"firebase", {{"sign_in_provider", "password"}}}};
}

// The claims of a Google sign-in ID token for the OAuth client `cliente`, issued `agora`.
inline json claims_google(const std::string& cliente, const std::string& sub, const std::string& email,
                          std::int64_t agora) {
  // `azp` and `aud` both name the client. The result is plain JSON, so a test can change or erase
  // one claim before signing.
  return {{"iss", "https://accounts.google.com"},
          {"azp", cliente},
          {"aud", cliente},
          {"sub", sub},
          {"email", email},
          {"email_verified", true},
          {"name", "Ana Souza"},
          {"given_name", "Ana"},
          {"family_name", "Souza"},
          {"iat", agora},
          {"exp", agora + 3600}};
}

// The key as an entry of a JSON Web Key Set, as Google publishes its sign-in keys.
inline json jwk(const std::string& kid, const identidade::ChaveAssinatura& chave) {
  // Only the public half goes out: modulus and exponent. `kid` comes from the caller and is not
  // derived from the key.
  auto [n, e] = chave.jwk_publica();
  return {{"kty", "RSA"}, {"alg", "RS256"}, {"use", "sig"}, {"kid", kid}, {"n", n}, {"e", e}};
}

// A self-signed certificate for the key, as Google publishes its token keys.
inline std::string certificado_pem(const identidade::ChaveAssinatura& chave) {
  std::string privado = chave.pem_privado();
  // The BIO reads `privado` in place without copying it, so the string must outlive the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> entrada(
      BIO_new_mem_buf(privado.data(), static_cast<int>(privado.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PrivateKey(entrada.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // X.509 versions count from zero: 2 means v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity runs from the real clock, not from a test's `agora`, and lasts 86400 s, one day.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), pkey.get());
  // `nome` belongs to the certificate and must not be freed here. Using it as issuer too makes the
  // certificate self-signed.
  X509_NAME* nome = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("teste"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), nome);
  // Signed last, since the signature covers every field set above.
  X509_sign(cert.get(), pkey.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> saida(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(saida.get(), cert.get());
  char* dados = nullptr;
  long tamanho = BIO_get_mem_data(saida.get(), &dados);
  // `dados` points into the BIO's own memory, with no terminating zero, so the bytes are copied by
  // length before `saida` is freed.
  return std::string(dados, static_cast<std::size_t>(tamanho));
}

}  // namespace lumaris::servidor::teste_identidade
