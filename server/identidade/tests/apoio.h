// What the identity tests share: the routes served in-process on a free loopback port, a
// clock the tests move by hand, and JSON/form requests.
#pragma once

#include <httplib.h>

#include <lumaris_teste/servidor_local.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "comum/seguranca.h"
#include "identidade/identidade.h"

namespace lumaris::servidor::teste_identidade {

using nlohmann::json;

// Stands still at a whole second unless a test moves it, so that expiry checks to the
// second do not depend on how long the test took.
class RelogioTeste {
 public:
  std::chrono::system_clock::time_point agora() const {
    return base_ + std::chrono::seconds(deslocamento_s_.load());
  }
  void avancar(std::chrono::seconds s) { deslocamento_s_ += s.count(); }
  std::int64_t agora_s() const {
    return std::chrono::duration_cast<std::chrono::seconds>(agora().time_since_epoch()).count();
  }
  std::function<std::chrono::system_clock::time_point()> funcao() {
    return [this] { return agora(); };
  }

 private:
  const std::chrono::system_clock::time_point base_ =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::atomic<std::int64_t> deslocamento_s_{0};
};

struct Resposta {
  int status = 0;
  json corpo;  // discarded when the body is not JSON
  std::string bruto;
  httplib::Headers cabecalhos;

  // The code part of a Firebase error message ("WEAK_PASSWORD : ..." gives "WEAK_PASSWORD").
  std::string codigo_erro() const {
    if (!corpo.is_object() || !corpo.contains("error")) return {};
    std::string mensagem = corpo["error"].value("message", "");
    return mensagem.substr(0, mensagem.find(" :"));
  }
};

// An httplib server on 127.0.0.1:0 running in its own thread; stopped on destruction.
class ServidorHttp {
 public:
  ServidorHttp() {
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { servidor_.listen_after_bind(); });
    // stop() before the loop has started would be lost, so wait for it (bounded).
    for (int i = 0; i < 5000 && !servidor_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServidorHttp() {
    servidor_.stop();
    thread_.join();
  }
  ServidorHttp(const ServidorHttp&) = delete;
  ServidorHttp& operator=(const ServidorHttp&) = delete;

  httplib::Server& servidor() { return servidor_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

 private:
  httplib::Server servidor_;
  int porta_ = 0;
  std::thread thread_;
};

inline Resposta converter(const httplib::Result& r) {
  if (!r) throw std::runtime_error("request failed: " + httplib::to_string(r.error()));
  return {r->status, json::parse(r->body, nullptr, false), r->body, r->headers};
}

// Sends requests to a base address such as "http://127.0.0.1:1234" or the emulator's
// "<url>/identitytoolkit.googleapis.com".
class Cliente {
 public:
  Cliente(std::string origem, std::string prefixo = "") : cliente_(origem), prefixo_(std::move(prefixo)) {
    cliente_.set_connection_timeout(10);
    cliente_.set_read_timeout(30);
  }

  Resposta post_json(const std::string& caminho, const json& corpo,
                     const std::string& consulta = "?key=lumaris-local") {
    return converter(cliente_.Post(prefixo_ + caminho + consulta, corpo.dump(), "application/json"));
  }
  Resposta post_bruto(const std::string& caminho, const std::string& corpo, const std::string& tipo,
                      const std::string& consulta = "?key=lumaris-local") {
    return converter(cliente_.Post(prefixo_ + caminho + consulta, corpo, tipo));
  }
  Resposta post_form(const std::string& caminho, const httplib::Params& campos,
                     const std::string& consulta = "?key=lumaris-local") {
    return converter(cliente_.Post(prefixo_ + caminho + consulta,
                                   httplib::detail::params_to_query_str(campos),
                                   "application/x-www-form-urlencoded"));
  }
  Resposta get(const std::string& caminho) { return converter(cliente_.Get(prefixo_ + caminho)); }

 private:
  httplib::Client cliente_;
  std::string prefixo_;
};

// The identity service with its routes on a loopback server, data in a temporary folder.
class IdentidadeEmTeste {
 public:
  explicit IdentidadeEmTeste(ConfigIdentidade config = {}) {
    if (config.pasta_dados.empty()) config.pasta_dados = pasta_.caminho();
    if (!config.relogio) config.relogio = relogio_.funcao();
    if (config.url_publica.empty()) config.url_publica = http_.url();
    pasta_dados_ = config.pasta_dados;
    servico_ = std::make_unique<ServicoIdentidade>(std::move(config));
    servico_->registrar_rotas(http_.servidor());
  }

  ServicoIdentidade& servico() { return *servico_; }
  RelogioTeste& relogio() { return relogio_; }
  const std::filesystem::path& pasta_dados() const { return pasta_dados_; }
  std::string url() const { return http_.url(); }
  Cliente cliente() const { return Cliente(http_.url()); }

 private:
  lumaris::teste::PastaTemporaria pasta_;
  std::filesystem::path pasta_dados_;
  RelogioTeste relogio_;
  std::unique_ptr<ServicoIdentidade> servico_;
  // Declared last so that it stops, and no handler runs, before the service goes away.
  ServidorHttp http_;
};

inline json cadastro(const std::string& email, const std::string& senha) {
  return {{"email", email}, {"password", senha}, {"returnSecureToken", true}};
}

// Part `indice` (0 header, 1 payload) of a compact JWT, as JSON.
inline json parte_jwt(const std::string& token, int indice) {
  std::size_t inicio = 0;
  for (int i = 0; i < indice; ++i) inicio = token.find('.', inicio) + 1;
  auto bruto = base64url_decodificar(token.substr(inicio, token.find('.', inicio) - inicio));
  return bruto ? json::parse(*bruto, nullptr, false) : json();
}
inline json cabecalho_jwt(const std::string& token) { return parte_jwt(token, 0); }
inline json carga_jwt(const std::string& token) { return parte_jwt(token, 1); }

}  // namespace lumaris::servidor::teste_identidade
