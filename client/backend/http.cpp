#include "backend/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

#include "backend/texto.h"

namespace lumaris {

namespace {

const char* const USER_AGENT = "LumarisDesktop/1.0";

std::string mensagem_transporte(CURLcode codigo) {
  switch (codigo) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return "Não foi possível conectar ao servidor. Verifique sua internet.";
    case CURLE_OPERATION_TIMEDOUT:
      return "O servidor demorou demais pra responder. Tente de novo.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "Não foi possível fazer uma conexão segura com o servidor.";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "A conexão com o servidor caiu. Tente de novo.";
    default:
      return "Não foi possível falar com o servidor. Tente de novo.";
  }
}

// The student reads the sentence; whoever runs the program from a terminal sees curl's words.
ErroTransporte falha_transporte(CURLcode codigo, const char* detalhe_extra = "") {
  std::string detalhe = curl_easy_strerror(codigo);
  if (detalhe_extra[0] != '\0') detalhe += std::string(": ") + detalhe_extra;
  std::fprintf(stderr, "Falha de transporte: %s\n", detalhe.c_str());
  return ErroTransporte(mensagem_transporte(codigo), std::move(detalhe));
}

// curl_global_init is not safe to race with other curl calls; the first HTTP object is made
// on the main thread (the session manager at start-up), before any worker exists.
void iniciar_curl() {
  static const CURLcode iniciado = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (iniciado != CURLE_OK) throw falha_transporte(iniciado);
}

struct LiberaEasy {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, LiberaEasy>;

struct LiberaLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Lista = std::unique_ptr<curl_slist, LiberaLista>;

struct LiberaBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberaX509 {
  void operator()(X509* x) const { X509_free(x); }
};

size_t guardar_corpo(char* dados, size_t tamanho, size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(dados, tamanho * n);
  return tamanho * n;
}

// Adds the PEM certificates to the roots that OpenSSL already trusts, so a self-hosted
// server's CA is accepted without giving up the public ones.
CURLcode acrescentar_raizes(CURL*, void* contexto, void* pem) {
  const auto& texto = *static_cast<const std::string*>(pem);
  X509_STORE* raizes = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(contexto));
  std::unique_ptr<BIO, LiberaBio> bio(BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size())));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  while (std::unique_ptr<X509, LiberaX509> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    X509_STORE_add_cert(raizes, cert.get());  // a repeated certificate is harmless
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  return CURLE_OK;
}

std::string ler_pem(const std::string& ca_file) {
  if (ca_file.empty()) return {};
  std::optional<std::string> texto = ler_arquivo(ca_file);
  if (!texto) throw ErroTransporte("não foi possível ler o arquivo CA_FILE " + ca_file);
  return std::move(*texto);
}

void configurar(CURL* c, const Requisicao& req, const curl_slist* cabecalhos, const std::string& pem,
                std::string& corpo, char* erro) {
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!pem.empty()) {
    // A cached store would keep our additions from one handle to the next; build it afresh.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, acrescentar_raizes);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &pem);
  }
  // curl has no per-read time-out. The closest it offers: give up once fewer than 1 byte per
  // second flowed for `espera` seconds, which also covers the wait for the first byte of the
  // answer. curl averages the rate over the last few seconds, so right after a body was sent
  // a stall is noticed up to about 5 seconds later than `espera`.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.prazos.conexao.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.prazos.espera.count()));
  if (req.corpo) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.corpo->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.corpo->data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, guardar_corpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &corpo);
}

Lista montar_cabecalhos(const Cabecalhos& cabecalhos) {
  Lista lista;
  auto acrescentar = [&lista](const std::string& linha) {
    curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
    if (!nova) throw falha_transporte(CURLE_OUT_OF_MEMORY);
    lista.release();
    lista.reset(nova);
  };
  for (const auto& [nome, valor] : cabecalhos) acrescentar(nome + ": " + valor);
  // Without this curl waits up to a second for "100 Continue" before sending a large body.
  acrescentar("Expect:");
  return lista;
}

Resposta executar(CURL* c, const Requisicao& req, const std::string& pem) {
  Lista cabecalhos = montar_cabecalhos(req.cabecalhos);
  Resposta resposta;
  char erro[CURL_ERROR_SIZE] = {};
  configurar(c, req, cabecalhos.get(), pem, resposta.corpo, erro);
  CURLcode codigo = curl_easy_perform(c);
  if (codigo != CURLE_OK) throw falha_transporte(codigo, erro);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resposta.status);
  return resposta;
}

Easy novo_easy() {
  iniciar_curl();
  Easy c(curl_easy_init());
  if (!c) throw falha_transporte(CURLE_FAILED_INIT);
  return c;
}

bool nao_reservado(unsigned char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
         ch == '.' || ch == '_' || ch == '~';
}

void codificar(std::string& saida, const std::string& texto) {
  static const char HEX[] = "0123456789ABCDEF";
  for (unsigned char ch : texto) {
    if (nao_reservado(ch)) {
      saida += static_cast<char>(ch);
    } else if (ch == ' ') {
      saida += '+';
    } else {
      saida += '%';
      saida += HEX[ch >> 4];
      saida += HEX[ch & 0x0F];
    }
  }
}

}  // namespace

std::string codificar_formulario(const CamposFormulario& campos) {
  std::string saida;
  for (const auto& [nome, valor] : campos) {
    if (!saida.empty()) saida += '&';
    codificar(saida, nome);
    saida += '=';
    codificar(saida, valor);
  }
  return saida;
}

Resposta enviar_avulsa(const Requisicao& requisicao, const std::string& ca_file) {
  const std::string pem = ler_pem(ca_file);
  Easy c = novo_easy();
  curl_easy_setopt(c.get(), CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c.get(), CURLOPT_FORBID_REUSE, 1L);
  return executar(c.get(), requisicao, pem);
}

// Idle easy handles, each keeping its own live connections; a call takes one (or makes one)
// and gives it back, so concurrent calls never share a handle.
struct ClienteHttp::Conexoes {
  std::mutex trava;
  std::vector<Easy> livres;
};

ClienteHttp::ClienteHttp(std::string ca_file)
    : ca_file_(std::move(ca_file)), conexoes_(std::make_unique<Conexoes>()) {
  iniciar_curl();
}

ClienteHttp::~ClienteHttp() = default;

Resposta ClienteHttp::enviar(const Requisicao& requisicao) {
  const std::string pem = ler_pem(ca_file_);
  Easy c;
  {
    std::lock_guard trava(conexoes_->trava);
    if (!conexoes_->livres.empty()) {
      c = std::move(conexoes_->livres.back());
      conexoes_->livres.pop_back();
    }
  }
  if (c) {
    curl_easy_reset(c.get());  // keeps the live connections, drops the previous options
  } else {
    c = novo_easy();
  }
  Resposta resposta = executar(c.get(), requisicao, pem);
  std::lock_guard trava(conexoes_->trava);
  conexoes_->livres.push_back(std::move(c));
  return resposta;
}

}  // namespace lumaris
