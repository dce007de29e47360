// A scripted chat-completions endpoint on a loopback port: it answers each request the way the
// test set, and keeps what it was sent.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace lumaris::teste {

class ServicoResumoRoteiro {
 public:
  enum class Modo { Responde, Demora, Erro500, Lixo, SemTexto };

  ServicoResumoRoteiro() {
    servidor_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      Modo modo;
      {
        std::lock_guard trava(mutex_);
        ultimo_corpo_ = req.body;
        ultima_autorizacao_ = req.get_header_value("Authorization");
        ++pedidos_;
        modo = modo_;
      }
      switch (modo) {
        case Modo::Responde:
          res.set_content(
              nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", resposta_}}}}}}}
                  .dump(),
              "application/json");
          break;
        case Modo::Demora: {
          // Held until the test ends, far past the caller's time-out.
          std::unique_lock trava(mutex_);
          liberar_.wait_for(trava, std::chrono::seconds(10), [this] { return liberado_; });
          res.set_content("{}", "application/json");
          break;
        }
        case Modo::Erro500:
          res.status = 500;
          res.set_content(R"({"error": {"message": "boom"}})", "application/json");
          break;
        case Modo::Lixo:
          res.set_content("<html>not json", "text/html");
          break;
        case Modo::SemTexto:
          res.set_content(R"({"choices": [{"message": {"content": "   "}}]})", "application/json");
          break;
      }
    });
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    // The socket already listens; connections wait in its backlog until the thread accepts them.
    linha_ = std::thread([this] { servidor_.listen_after_bind(); });
    // stop() before the loop has started would be lost, and the destructor would wait for ever.
    while (!servidor_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServicoResumoRoteiro() {
    {
      std::lock_guard trava(mutex_);
      liberado_ = true;
    }
    liberar_.notify_all();
    servidor_.stop();
    linha_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_) + "/v1/chat/completions"; }
  void modo(Modo modo, std::string resposta = "") {
    std::lock_guard trava(mutex_);
    modo_ = modo;
    resposta_ = std::move(resposta);
  }
  nlohmann::json ultimo_pedido() {
    std::lock_guard trava(mutex_);
    return nlohmann::json::parse(ultimo_corpo_, nullptr, false);
  }
  std::string ultima_autorizacao() {
    std::lock_guard trava(mutex_);
    return ultima_autorizacao_;
  }
  int pedidos() {
    std::lock_guard trava(mutex_);
    return pedidos_;
  }

 private:
  httplib::Server servidor_;
  int porta_ = 0;
  std::thread linha_;
  std::mutex mutex_;
  std::condition_variable liberar_;
  bool liberado_ = false;
  Modo modo_ = Modo::Responde;
  std::string resposta_;
  std::string ultimo_corpo_;
  std::string ultima_autorizacao_;
  int pedidos_ = 0;
};

}  // namespace lumaris::teste
