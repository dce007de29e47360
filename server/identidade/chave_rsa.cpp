/*
 * Wraps OpenSSL's EVP_PKEY to read, write, create and use RSA keys for RS256. The readers for
 * certificates, JSON Web Keys and PEM text all end in a PonteiroChave, whose shared ownership lets
 * copies of a key object use one EVP_PKEY. ChavePublica's readers report bad input as an empty
 * optional, while ChaveAssinatura's throw. A ChaveAssinatura also holds a ChavePublica over the
 * same EVP_PKEY and a key id computed once at construction.
 */
#include "identidade/chave_rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "comum/seguranca.h"
#include "comum/utilidades.h"

namespace lumaris::servidor::identidade {

namespace {

// This and the deleters below let unique_ptr release OpenSSL objects on every way out, exceptions
// included.
struct LiberaBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberaCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct LiberaX509 {
  void operator()(X509* x) const { X509_free(x); }
};
struct LiberaBn {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct LiberaParametros {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct LiberaMontador {
  void operator()(OSSL_PARAM_BLD* m) const { OSSL_PARAM_BLD_free(m); }
};
struct LiberaCtxChave {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, LiberaBn>;

// Reads the bytes as a big-endian number: "AQAB" decodes to 01 00 01, which is 65537. Null when
// the text doesn't decode or is empty.
Bn numero_de(std::string_view base64url) {
  auto bytes = base64url_decodificar(base64url);
  if (!bytes || bytes->empty()) return nullptr;
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()),
                      nullptr));
}

// BN_num_bytes gives the shortest length, so no leading zero bytes are encoded: 65537 takes three
// bytes.
std::string base64url_de(const BIGNUM* numero) {
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(numero)), '\0');
  BN_bn2bin(numero, reinterpret_cast<unsigned char*>(bytes.data()));
  return base64url_codificar(bytes);
}
using Bio = std::unique_ptr<BIO, LiberaBio>;

// Takes over the caller's reference; the caller must not free `chave` afterwards.
PonteiroChave embrulhar(EVP_PKEY* chave) { return PonteiroChave(chave, EVP_PKEY_free); }

// The BIO reads `texto` in place without copying it, so the text must outlive the returned Bio.
Bio bio_leitura(std::string_view texto) {
  return Bio(BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size())));
}

std::string conteudo(BIO* bio) {
  char* dados = nullptr;
  // `dados` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  long tamanho = BIO_get_mem_data(bio, &dados);
  return std::string(dados, static_cast<std::size_t>(tamanho));
}

// RSA-PSS keys have a different base id and are refused, as is a null key from a failed read.
bool eh_rsa(const EVP_PKEY* chave) { return chave && EVP_PKEY_get_base_id(chave) == EVP_PKEY_RSA; }

// The key id announced in token headers: derived from the public key, so it changes with it.
std::string kid_de(EVP_PKEY* chave) {
  // A null `der` makes i2d_PUBKEY allocate the buffer, which is why OPENSSL_free must release it.
  unsigned char* der = nullptr;
  int tamanho = i2d_PUBKEY(chave, &der);
  if (tamanho <= 0) throw std::runtime_error("cannot encode the signing key");
  std::string resumo = sha256_hex(std::string_view(reinterpret_cast<char*>(der), tamanho));
  OPENSSL_free(der);
  // Keeps 40 of the digest's 64 hex digits, that is 160 bits.
  return resumo.substr(0, 40);
}

}  // namespace

std::optional<ChavePublica> ChavePublica::de_certificado_pem(std::string_view pem) {
  Bio bio = bio_leitura(pem);
  std::unique_ptr<X509, LiberaX509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return std::nullopt;
  // X509_get_pubkey returns a reference of its own, so the key outlives `cert` and has to be freed
  // when it is refused.
  EVP_PKEY* chave = X509_get_pubkey(cert.get());
  if (!eh_rsa(chave)) {
    // Freeing null does nothing, so this also covers a certificate whose key could not be read.
    EVP_PKEY_free(chave);
    return std::nullopt;
  }
  return ChavePublica(embrulhar(chave));
}

std::optional<ChavePublica> ChavePublica::de_jwk(std::string_view n, std::string_view e) {
  Bn modulo = numero_de(n);
  Bn expoente = numero_de(e);
  // Short moduli are refused: a 512-bit key can be factored.
  if (!modulo || !expoente || BN_num_bits(modulo.get()) < 2048) return std::nullopt;
  std::unique_ptr<OSSL_PARAM_BLD, LiberaMontador> montador(OSSL_PARAM_BLD_new());
  // The builder keeps pointers to these numbers and copies them only in OSSL_PARAM_BLD_to_param,
  // so `modulo` and `expoente` must live until then.
  if (!montador || OSSL_PARAM_BLD_push_BN(montador.get(), OSSL_PKEY_PARAM_RSA_N, modulo.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(montador.get(), OSSL_PKEY_PARAM_RSA_E, expoente.get()) != 1)
    return std::nullopt;
  std::unique_ptr<OSSL_PARAM, LiberaParametros> parametros(OSSL_PARAM_BLD_to_param(montador.get()));
  std::unique_ptr<EVP_PKEY_CTX, LiberaCtxChave> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* chave = nullptr;
  // Checks the two allocations above before using them; EVP_PKEY_PUBLIC_KEY imports just n and e,
  // with no private part.
  if (!parametros || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &chave, EVP_PKEY_PUBLIC_KEY, parametros.get()) != 1)
    return std::nullopt;
  return ChavePublica(embrulhar(chave));
}

std::optional<ChavePublica> ChavePublica::de_pem(std::string_view pem) {
  Bio bio = bio_leitura(pem);
  EVP_PKEY* chave = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (!eh_rsa(chave)) {
    EVP_PKEY_free(chave);
    return std::nullopt;
  }
  return ChavePublica(embrulhar(chave));
}

std::string ChavePublica::pem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), chave_.get()) != 1)
    throw std::runtime_error("cannot encode the public key");
  return conteudo(bio.get());
}

bool ChavePublica::verificar_rs256(std::string_view dados, std::string_view assinatura) const {
  std::unique_ptr<EVP_MD_CTX, LiberaCtx> ctx(EVP_MD_CTX_new());
  // RSA keys default to PKCS#1 v1.5 padding, which together with SHA-256 is what RS256 means.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave_.get()) != 1)
    return false;
  // A mismatch gives 0 and some errors give a negative number, so comparing with 1 turns both into
  // false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()),
                          assinatura.size(), reinterpret_cast<const unsigned char*>(dados.data()),
                          dados.size()) == 1;
}

// `chave` is copied rather than moved because all three initialisers use it.
ChaveAssinatura::ChaveAssinatura(PonteiroChave chave)
    : chave_(chave), publica_(chave), kid_(kid_de(chave.get())) {}

ChaveAssinatura ChaveAssinatura::gerar() {
  // The bit count is read as a variadic size_t, so a plain int literal could be read with the
  // wrong width.
  EVP_PKEY* chave = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  if (!chave) throw std::runtime_error("cannot generate the signing key");
  return ChaveAssinatura(embrulhar(chave));
}

ChaveAssinatura ChaveAssinatura::de_pem(std::string_view pem) {
  Bio bio = bio_leitura(pem);
  EVP_PKEY* chave = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!eh_rsa(chave)) {
    EVP_PKEY_free(chave);
    throw std::runtime_error("not an RSA private key");
  }
  return ChaveAssinatura(embrulhar(chave));
}

ChaveAssinatura ChaveAssinatura::ler(const std::filesystem::path& arquivo) {
  const auto pem = ler_arquivo(arquivo);
  if (!pem) throw std::runtime_error("cannot read the signing key " + arquivo.string());
  try {
    // de_pem() doesn't know the path, so its error is replaced by one that names the file.
    return de_pem(*pem);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("the signing key " + arquivo.string() + " is not an RSA private key");
  }
}

std::string ChaveAssinatura::pem_privado() const {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the private key unencrypted; Chaveiro::guardar encrypts this text
  // before storing it.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), chave_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot encode the signing key");
  return conteudo(bio.get());
}

std::pair<std::string, std::string> ChavePublica::jwk() const {
  BIGNUM* modulo = nullptr;
  BIGNUM* expoente = nullptr;
  // Each call allocates a number when its pointer starts null, and the caller then owns it.
  if (EVP_PKEY_get_bn_param(chave_.get(), OSSL_PKEY_PARAM_RSA_N, &modulo) != 1 ||
      EVP_PKEY_get_bn_param(chave_.get(), OSSL_PKEY_PARAM_RSA_E, &expoente) != 1) {
    // The modulus may already be allocated when reading the exponent fails.
    BN_free(modulo);
    throw std::runtime_error("cannot read the signing key's public half");
  }
  Bn n(modulo), e(expoente);
  return {base64url_de(n.get()), base64url_de(e.get())};
}

std::string ChaveAssinatura::assinar_rs256(std::string_view dados) const {
  std::unique_ptr<EVP_MD_CTX, LiberaCtx> ctx(EVP_MD_CTX_new());
  std::size_t tamanho = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &tamanho, reinterpret_cast<const unsigned char*>(dados.data()),
                     dados.size()) != 1)
    throw std::runtime_error("cannot sign the token");
  std::string assinatura(tamanho, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &tamanho,
                     reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) != 1)
    throw std::runtime_error("cannot sign the token");
  // The second call sets `tamanho` to the bytes actually written, so any excess is cut off.
  assinatura.resize(tamanho);
  return assinatura;
}

}  // namespace lumaris::servidor::identidade
