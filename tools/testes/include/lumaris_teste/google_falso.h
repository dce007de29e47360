// A stand-in for Google's side of the device flow on a loopback port: /device/code, /token and
// the sign-in key set /oauth2/v3/certs. The ID tokens it hands out are signed with an RSA key
// made for the run (or left unsigned, as the Firebase Auth Emulator takes them).
#pragma once

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace lumaris::teste {

// Runs an HTTP server on its own thread and answers a sign-in client from state that the test sets
// through the public methods. Handlers and test calls meet under one mutex, and a condition
// variable lets a device request be held back or waited for. A poll of /token stays pending until
// a student is confirmed, then carries an ID token whose RS256 signature can be checked with the
// key set served beside it. The server is already bound when the constructor returns, and the
// destructor wakes held requests before joining the thread.
inline std::string base64url(const std::string& dados) {
  static const char* const ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string saida;
  unsigned valor = 0;
  int bits = 0;
  for (unsigned char c : dados) {
    // Old bits may shift out at the top: at most 12 are ever pending, 4 left over plus 8 new.
    valor = (valor << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      saida += ALFABETO[(valor >> bits) & 0x3F];
    }
  }
  // Left-over bits are padded with zeros on the right and no '=' is added. The single byte 0x4D
  // gives 19 'T' in the loop, then its last two bits give 16 'Q': "TQ".
  if (bits > 0) saida += ALFABETO[(valor << (6 - bits)) & 0x3F];
  return saida;
}

class GoogleFalso {
 public:
  struct Aluno {
    std::string sub;
    std::string email;
    std::string nome;
  };

  // `intervalo` is the polling interval its device replies announce, in seconds.
  explicit GoogleFalso(std::string client_id, int intervalo = 1, bool assinar = true)
      : client_id_(std::move(client_id)), intervalo_(intervalo), assinar_(assinar) {
    // The function is variadic and reads the RSA size as a size_t, so the cast is needed. The key
    // is made even when tokens go unsigned, because the certs route publishes it.
    chave_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    if (!chave_) throw std::runtime_error("cannot make the test signing key");
    servidor_.Post("/device/code", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock trava(mutex_);
      ++pedidos_dispositivo_;
      // Counted and announced before the hold below, so a test can see that a request has arrived
      // while it is still waiting.
      mudou_.notify_all();
      // Waiting releases the mutex, so other handlers and the test go on. After 30 seconds the
      // request is answered even if still held.
      mudou_.wait_for(trava, std::chrono::seconds(30), [&] { return !segurar_dispositivo_ || encerrando_; });
      // Numbered after the wait, so codes follow the order of answering; the first is LUMA-1001.
      const std::string codigo = "LUMA-" + std::to_string(1000 + ++dispositivos_);
      nlohmann::json resposta = {{"device_code", "dc-" + codigo},
                                 {"user_code", codigo},
                                 {"verification_url", url() + "/device"},
                                 {"expires_in", 1800},
                                 {"interval", intervalo_}};
      if (req.get_param_value("client_id") != client_id_) {
        res.status = 401;
        resposta = {{"error", "invalid_client"}, {"error_description", "The OAuth client was not found."}};
      }
      ultimo_codigo_ = codigo;
      res.set_content(resposta.dump(), "application/json");
    });
    servidor_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard trava(mutex_);
      ++polls_;
      // With 3 set, two polls lower it to 1 and stay pending; the third reaches 0 and gets the
      // token itself. Zero means no automatic confirmation.
      if (polls_para_confirmar_ > 0 && --polls_para_confirmar_ == 0) confirmado_ = aluno_automatico_;
      // Checked before the confirmation, so a refusal wins when both are set.
      if (recusar_) {
        res.status = 403;
        res.set_content(R"({"error": "access_denied"})", "application/json");
        return;
      }
      if (!confirmado_) {
        res.status = 428;
        res.set_content(R"({"error": "authorization_pending"})", "application/json");
        return;
      }
      nlohmann::json resposta = {{"access_token", "ya29.falso"},
                                 {"expires_in", 3599},
                                 {"token_type", "Bearer"},
                                 {"id_token", id_token(*confirmado_, req.get_param_value("client_id"))}};
      res.set_content(resposta.dump(), "application/json");
    });
    servidor_.Get("/oauth2/v3/certs", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "public, max-age=600");
      res.set_content(jwks(), "application/json");
    });
    servidor_.set_keep_alive_timeout(1);
    // Binding here, before the thread starts, fixes the port that url() reports.
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    fio_ = std::thread([this] { servidor_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !servidor_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The flag is set under the mutex so that a held handler cannot miss the wake-up; without it the
  // join could wait out the 30-second hold.
  ~GoogleFalso() {
    {
      std::lock_guard trava(mutex_);
      encerrando_ = true;
    }
    mudou_.notify_all();
    servidor_.stop();
    fio_.join();
  }
  GoogleFalso(const GoogleFalso&) = delete;
  GoogleFalso& operator=(const GoogleFalso&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  std::string url_chaves() const { return url() + "/oauth2/v3/certs"; }

  // The student confirms in the browser: the next poll gives their ID token.
  void confirmar(Aluno aluno) {
    std::lock_guard trava(mutex_);
    confirmado_ = std::move(aluno);
  }
  // The student confirms once `polls` polls have been made, the last of them included.
  void confirmar_no_poll(int polls, Aluno aluno) {
    std::lock_guard trava(mutex_);
    // Counts from this call on; polls made earlier do not matter.
    polls_para_confirmar_ = polls;
    aluno_automatico_ = std::move(aluno);
  }
  // The student refuses in the browser: every poll from now on answers access_denied.
  void recusar() {
    std::lock_guard trava(mutex_);
    recusar_ = true;
  }
  // Nobody has confirmed or refused yet.
  void reiniciar() {
    std::lock_guard trava(mutex_);
    // The counters, the last code and a hold on device requests stay as they are.
    confirmado_.reset();
    polls_para_confirmar_ = 0;
    recusar_ = false;
  }
  // Device authorizations wait in the server until liberar_dispositivo().
  void segurar_dispositivo() {
    std::lock_guard trava(mutex_);
    segurar_dispositivo_ = true;
  }
  void liberar_dispositivo() {
    {
      std::lock_guard trava(mutex_);
      segurar_dispositivo_ = false;
    }
    mudou_.notify_all();
  }
  // Waits (at most 10 s) until `n` device authorizations have arrived.
  bool esperar_pedidos_dispositivo(int n) {
    std::unique_lock trava(mutex_);
    // The count runs from construction and is never reset, so `n` is a total. False means the time
    // ran out.
    return mudou_.wait_for(trava, std::chrono::seconds(10), [&] { return pedidos_dispositivo_ >= n; });
  }
  int pedidos_dispositivo() const {
    std::lock_guard trava(mutex_);
    return pedidos_dispositivo_;
  }
  int polls() const {
    std::lock_guard trava(mutex_);
    return polls_;
  }
  std::string ultimo_codigo() const {
    std::lock_guard trava(mutex_);
    return ultimo_codigo_;
  }

 private:
  struct LiberaChave {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };

  static std::string bytes_de(const BIGNUM* numero) {
    // Big-endian with no leading zero bytes, as a JWK expects: 65537 becomes 01 00 01, then
    // "AQAB".
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(numero)), '\0');
    BN_bn2bin(numero, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
  }

  std::string jwks() const {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // OpenSSL allocates the number when the pointer is null, so both must be freed below. No lock
    // is taken, as the key does not change after construction.
    EVP_PKEY_get_bn_param(chave_.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(chave_.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    nlohmann::json chave = {{"kty", "RSA"},
                            {"alg", "RS256"},
                            {"use", "sig"},
                            {"kid", "chave-teste"},
                            {"n", base64url(bytes_de(n))},
                            {"e", base64url(bytes_de(e))}};
    BN_free(n);
    BN_free(e);
    return nlohmann::json{{"keys", {chave}}}.dump();
  }

  std::string id_token(const Aluno& aluno, const std::string& aud) const {
    const auto agora =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    nlohmann::json carga = {{"iss", "https://accounts.google.com"},
                            {"azp", aud},
                            {"aud", aud},
                            {"sub", aluno.sub},
                            {"email", aluno.email},
                            {"email_verified", true},
                            {"name", aluno.nome},
                            {"iat", agora},
                            {"exp", agora + 3600}};
    // The kid has to equal the one in jwks(), or a verifier could not pick the key.
    nlohmann::json cabecalho = assinar_
                                   ? nlohmann::json{{"alg", "RS256"}, {"kid", "chave-teste"}, {"typ", "JWT"}}
                                   : nlohmann::json{{"alg", "none"}, {"typ", "JWT"}};
    const std::string conteudo = base64url(cabecalho.dump()) + "." + base64url(carga.dump());
    // The final dot keeps the three-part JWT form, with an empty signature.
    if (!assinar_) return conteudo + ".";
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t tamanho = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave_.get());
    // With a null buffer this only asks for the largest size; the second call signs and sets the
    // real length, hence the resize.
    EVP_DigestSign(ctx.get(), nullptr, &tamanho, reinterpret_cast<const unsigned char*>(conteudo.data()),
                   conteudo.size());
    std::string assinatura(tamanho, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &tamanho,
                   reinterpret_cast<const unsigned char*>(conteudo.data()), conteudo.size());
    assinatura.resize(tamanho);
    return conteudo + "." + base64url(assinatura);
  }

  const std::string client_id_;
  const int intervalo_;
  const bool assinar_;
  std::unique_ptr<EVP_PKEY, LiberaChave> chave_;
  mutable std::mutex mutex_;
  // Shared by held handlers and waiting tests, so it is signalled with notify_all: waking just one
  // could pick the wrong waiter.
  std::condition_variable mudou_;
  bool encerrando_ = false;
  bool segurar_dispositivo_ = false;
  bool recusar_ = false;
  int pedidos_dispositivo_ = 0;
  int dispositivos_ = 0;
  int polls_ = 0;
  int polls_para_confirmar_ = 0;
  std::optional<Aluno> confirmado_;
  std::optional<Aluno> aluno_automatico_;
  std::string ultimo_codigo_;
  httplib::Server servidor_;
  int porta_ = 0;
  std::thread fio_;
};

}  // namespace lumaris::teste
