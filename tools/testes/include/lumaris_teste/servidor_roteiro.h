// A scripted HTTP(S) server on 127.0.0.1 for the failure modes a real service will not
// produce on demand: answers chosen per path, requests recorded, and answers held back until
// the test lets them go.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/configuracao.h"

namespace lumaris::teste {

struct Pedido {
  std::string metodo;
  std::string caminho;
  std::string alvo;  // path and raw query, as sent
  std::string corpo;
  httplib::Headers cabecalhos;
  int porta_cliente;  // tells the connections apart

  bool tem(const std::string& nome) const { return cabecalhos.count(nome) > 0; }
  std::string cabecalho(const std::string& nome) const {
    auto it = cabecalhos.find(nome);
    return it == cabecalhos.end() ? std::string() : it->second;
  }
};

struct Roteiro {
  Roteiro(int status_, std::string corpo_, std::string tipo_ = "application/json", std::string local_ = {})
      : status(status_), corpo(std::move(corpo_)), tipo(std::move(tipo_)), local(std::move(local_)) {}
  int status;
  std::string corpo;
  std::string tipo;
  std::string local;            // Location header, for redirects
  httplib::Headers cabecalhos;  // any other headers of the answer
};

class ServidorRoteiro {
 public:
  ServidorRoteiro() : ServidorRoteiro(std::make_unique<httplib::Server>(), "http") {}
  ServidorRoteiro(const std::string& certificado, const std::string& chave)
      : ServidorRoteiro(std::make_unique<httplib::SSLServer>(certificado.c_str(), chave.c_str()), "https") {}

  ~ServidorRoteiro() {
    {
      std::lock_guard trava(trava_);
      encerrando_ = true;
    }
    mudou_.notify_all();
    servidor_->stop();
    fio_.join();
  }
  ServidorRoteiro(const ServidorRoteiro&) = delete;
  ServidorRoteiro& operator=(const ServidorRoteiro&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const { return esquema_ + "://127.0.0.1:" + std::to_string(porta_); }
  int porta() const { return porta_; }

  // The answer to GET and POST requests for `caminho` (without query); unknown paths get 404.
  void responder(const std::string& caminho, Roteiro roteiro) {
    std::lock_guard trava(trava_);
    roteiros_.insert_or_assign(caminho, std::move(roteiro));
  }
  void responder(const std::string& caminho, int status, std::string corpo) {
    responder(caminho, Roteiro{status, std::move(corpo)});
  }

  // Requests for `caminho` wait in the server until liberar(), or until the fixture ends.
  void segurar(const std::string& caminho) {
    std::lock_guard trava(trava_);
    segurados_[caminho] = true;
  }
  void liberar(const std::string& caminho) {
    {
      std::lock_guard trava(trava_);
      segurados_[caminho] = false;
    }
    mudou_.notify_all();
  }
  // Waits (at most 10 s) until a request for `caminho` is being held.
  void esperar_chegada(const std::string& caminho) {
    std::unique_lock trava(trava_);
    if (!mudou_.wait_for(trava, std::chrono::seconds(10), [&] { return retidos_[caminho] > 0; })) {
      throw std::runtime_error("no request for " + caminho + " reached the fixture");
    }
  }

  std::vector<Pedido> pedidos() const {
    std::lock_guard trava(trava_);
    return pedidos_;
  }
  int contar(const std::string& caminho) const {
    std::lock_guard trava(trava_);
    int n = 0;
    for (const auto& p : pedidos_) n += p.caminho == caminho;
    return n;
  }
  Pedido ultimo(const std::string& caminho) const {
    std::lock_guard trava(trava_);
    for (auto p = pedidos_.rbegin(); p != pedidos_.rend(); ++p) {
      if (p->caminho == caminho) return *p;
    }
    throw std::runtime_error("no request for " + caminho);
  }

 private:
  ServidorRoteiro(std::unique_ptr<httplib::Server> servidor, std::string esquema)
      : servidor_(std::move(servidor)), esquema_(std::move(esquema)) {
    if (!servidor_->is_valid()) throw std::runtime_error("the fixture server could not be set up");
    auto tratar = [this](const httplib::Request& req, httplib::Response& res) { atender(req, res); };
    servidor_->Get(".*", tratar);
    servidor_->Post(".*", tratar);
    // Idle kept-alive connections must not delay the end of a test for long.
    servidor_->set_keep_alive_timeout(1);
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("the fixture server could not bind");
    fio_ = std::thread([this] { servidor_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so the destructor must not come first.
    for (int i = 0; i < 10'000 && !servidor_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void atender(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock trava(trava_);
    pedidos_.push_back({req.method, req.path, req.target, req.body, req.headers, req.remote_port});
    if (segurados_[req.path]) {
      ++retidos_[req.path];
      mudou_.notify_all();
      mudou_.wait_for(trava, std::chrono::seconds(30), [&] { return encerrando_ || !segurados_[req.path]; });
      --retidos_[req.path];
    }
    auto roteiro = roteiros_.find(req.path);
    if (roteiro == roteiros_.end()) {
      res.status = 404;
      return;
    }
    res.status = roteiro->second.status;
    if (!roteiro->second.local.empty()) res.set_header("Location", roteiro->second.local);
    for (const auto& [nome, valor] : roteiro->second.cabecalhos) res.set_header(nome, valor);
    res.set_content(roteiro->second.corpo, roteiro->second.tipo.c_str());
  }

  std::unique_ptr<httplib::Server> servidor_;
  std::string esquema_;
  int porta_ = 0;
  std::thread fio_;

  mutable std::mutex trava_;
  std::condition_variable mudou_;
  bool encerrando_ = false;
  std::map<std::string, Roteiro> roteiros_;
  std::map<std::string, bool> segurados_;
  std::map<std::string, int> retidos_;
  std::vector<Pedido> pedidos_;
};

// Settings that send every call, backend and identity, to the fixture at `url`.
inline Configuracao configuracao_para(const std::string& url) {
  Configuracao cfg;
  cfg.BASE_URL = url + "/orvane/api";
  cfg.IDENTITY_URL = url + "/v1/accounts";
  cfg.TOKEN_URL = url + "/v1/token";
  cfg.FIREBASE_API_KEY = "chave de teste";
  return cfg;
}

}  // namespace lumaris::teste
