/*
 * Sends one message per call through a fresh libcurl handle and turns a failure into a Falha plus
 * a text for the log. enviar_smtp() keeps a Sessao that libcurl passes back to the callbacks: one
 * feeds it the message, one notes the last command sent, one adds the extra roots to the TLS
 * context. When the transfer fails, classificar() weighs the curl code, that command and the
 * server's reply code. Calls share only the one-time global initialisation.
 */
#include "email/smtp.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace lumaris::servidor::email {

namespace {

struct LiberaCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LiberaLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct LiberaBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberaX509 {
  void operator()(X509* x) const { X509_free(x); }
};

// What the callbacks share during one enviar_smtp() call. Both pointers are borrowed and must stay
// valid while the transfer runs.
struct Sessao {
  const std::string* mensagem = nullptr;
  std::size_t enviado = 0;
  const std::string* pem = nullptr;
  // The verb of the last command sent (EHLO, AUTH, MAIL, RCPT, DATA...): tells which step the
  // server refused. Only the verb is kept; the AUTH line itself carries the credentials.
  char ultimo_comando[9] = {};
};

// Copies the next part of the message, at most tamanho * n bytes. Once all is sent it returns 0,
// which tells libcurl the upload is over: 100000 bytes with a 65536-byte buffer go as 65536,
// 34464, 0.
size_t ler_mensagem(char* destino, size_t tamanho, size_t n, void* dados) {
  auto& s = *static_cast<Sessao*>(dados);
  std::size_t resta = s.mensagem->size() - s.enviado;
  std::size_t quanto = std::min(resta, tamanho * n);
  std::memcpy(destino, s.mensagem->data() + s.enviado, quanto);
  s.enviado += quanto;
  return quanto;
}

int observar(CURL*, curl_infotype tipo, char* dados, size_t tamanho, void* sessao) {
  if (tipo != CURLINFO_HEADER_OUT) return 0;
  // Only whole known verbs: the lines after "AUTH PLAIN" or "AUTH LOGIN" are credentials.
  // QUIT follows any failure, so it would hide the step that failed.
  static constexpr const char* verbos[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA"};
  const std::string_view linha(dados, tamanho);
  for (const char* verbo : verbos) {
    const std::string_view v(verbo);
    // A blank or CR must follow the verb: "DATA\r\n" matches, a Base64 line that starts with those
    // letters and goes on with others does not.
    if (linha.size() > v.size() && linha.substr(0, v.size()) == v &&
        (linha[v.size()] == ' ' || linha[v.size()] == '\r')) {
      // Copies the NUL too; STARTTLS, the longest verb, fills all 9 bytes, so a longer one would
      // need a bigger buffer.
      std::memcpy(static_cast<Sessao*>(sessao)->ultimo_comando, verbo, v.size() + 1);
      return 0;
    }
  }
  return 0;
}

// Adds the PEM certificates to the roots OpenSSL already trusts, so a self-hosted relay's CA
// is accepted without giving up the public ones.
CURLcode acrescentar_raizes(CURL*, void* contexto, void* sessao) {
  const auto& pem = *static_cast<Sessao*>(sessao)->pem;
  X509_STORE* raizes = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(contexto));
  std::unique_ptr<BIO, LiberaBio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  // The text may hold several certificates. The store takes its own reference to each, so ours is
  // released every round.
  while (std::unique_ptr<X509, LiberaX509> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)})
    X509_STORE_add_cert(raizes, cert.get());
  // A leftover entry in the thread's error queue could be mistaken for a failure of the handshake
  // that follows.
  ERR_clear_error();  // the end of the PEM text reads as an error
  return CURLE_OK;
}

// An empty result, whether from an empty path or a file that cannot be opened, leaves the session
// with the system's roots alone.
std::string ler_pem(const std::string& arquivo) {
  if (arquivo.empty()) return {};
  std::ifstream in(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << in.rdbuf();
  return texto.str();
}

Falha classificar(CURLcode codigo, const char* comando, long resposta) {
  const std::string_view verbo(comando);
  switch (codigo) {
    case CURLE_OPERATION_TIMEDOUT:
      return Falha::sem_resposta;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Falha::inalcancavel;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return Falha::conexao_insegura;
    case CURLE_LOGIN_DENIED:
      return Falha::login_recusado;
    default:
      break;
  }
  // Here the curl code alone says too little, so the last verb decides: reply 550 after RCPT is a
  // refused recipient, after MAIL it is outra.
  if (resposta >= 400 && verbo == "AUTH") return Falha::login_recusado;
  if (resposta >= 400 && verbo == "RCPT") return Falha::destinatario_recusado;
  return Falha::outra;
}

}  // namespace

ResultadoEnvio enviar_smtp(const ConfigSmtp& config, const Credenciais& credenciais, const std::string& de,
                           const std::string& para, const std::string& mensagem) {
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, LiberaCurl> curl(curl_easy_init());
  if (!curl) return {Falha::outra, "curl_easy_init failed"};
  CURL* c = curl.get();

  const std::string pem = ler_pem(config.arquivo_ca);
  Sessao sessao;
  sessao.mensagem = &mensagem;
  sessao.pem = &pem;
  // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 with port 587
  // becomes [::1]:587.
  const bool ipv6 = config.host.find(':') != std::string::npos;
  const std::string url = std::string(config.tls_implicito ? "smtps://" : "smtp://") +
                          (ipv6 ? "[" + config.host + "]" : config.host) + ":" + std::to_string(config.porta);
  const std::string de_envelope = "<" + de + ">";
  // libcurl keeps the pointer, not a copy, so the list must outlive curl_easy_perform().
  std::unique_ptr<curl_slist, LiberaLista> destinos(curl_slist_append(nullptr, ("<" + para + ">").c_str()));
  char erro[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Without this libcurl may use signals for time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  // Never in clear: STARTTLS must succeed before AUTH, and the certificate must verify.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!pem.empty()) {
    // With caching off, the extra roots go into a store built for this connection and not into a
    // reused one.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, acrescentar_raizes);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &sessao);
  }
  curl_easy_setopt(c, CURLOPT_USERNAME, credenciais.usuario.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, credenciais.senha.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, de_envelope.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, destinos.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ler_mensagem);
  curl_easy_setopt(c, CURLOPT_READDATA, &sessao);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, observar);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &sessao);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // only so that observar() sees the commands
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.prazo_conexao.count()));
  // The limit on a single reply equals the session's, so libcurl's default for it cannot cut in
  // before prazo_total.
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(config.prazo_total.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(config.prazo_total.count()));

  const CURLcode codigo = curl_easy_perform(c);
  if (codigo == CURLE_OK) return {};
  long resposta = 0;
  // Stays 0 when the server never replied.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resposta);
  ResultadoEnvio resultado;
  resultado.falha = classificar(codigo, sessao.ultimo_comando, resposta);
  // Ends like "(after RCPT, reply 550)", or "(after connecting, reply 0)" when no command was
  // recorded.
  resultado.detalhe = std::string(*erro ? erro : curl_easy_strerror(codigo)) + " (after " +
                      (*sessao.ultimo_comando ? sessao.ultimo_comando : "connecting") + ", reply " +
                      std::to_string(resposta) + ")";
  return resultado;
}

}  // namespace lumaris::servidor::email
