// lumaris-server as one object: binds first (so port 0 is known), then builds identity,
// storage and routes, and serves until parar().
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "backend/configuracao.h"
#include "backend/datas.h"
#include "backend/registro_linhas.h"
#include "backend/servidor_http.h"

namespace lumaris::servidor {

class ServicoIdentidade;
class Armazenamento;
class PoolPostgres;
class Cofre;
class ApiOrvane;
namespace email {
class Carteiro;
}
namespace ocr {
class ServicoOcr;
}
}  // namespace lumaris::servidor

namespace lumaris::documentos {
class Resumidor;
class FilaDocumentos;
class GeradorPdf;
}  // namespace lumaris::documentos

namespace lumaris::servidor {

class Aplicacao {
 public:
  // Throws std::runtime_error (and ErroConfiguracao) with a message for the operator.
  explicit Aplicacao(ConfigServidor config, Relogio relogio = relogio_do_sistema);
  ~Aplicacao();
  Aplicacao(const Aplicacao&) = delete;
  Aplicacao& operator=(const Aplicacao&) = delete;

  // "http://HOST:PORT" with the port really bound.
  const std::string& endereco() const { return endereco_; }
  int porta() const { return porta_; }

  // Serves until parar(); returns false when serving failed.
  bool executar();
  // Safe from any thread, also before executar() has started serving.
  void parar();

 private:
  void configurar_servidor();
  void registrar_inicio();
  // Checked before any body is read: the Host header, the body's size for the path, and for
  // a large body to the API a valid token. False when the refusal is already in `res`.
  bool admitir(const httplib::Request& req, httplib::Response& res) const;
  bool host_aceito(const std::string& cabecalho) const;
  void registrar_pedido(const httplib::Request& req, const httplib::Response& res);

  ConfigServidor config_;
  // Before the server, so that it outlives every request thread.
  RegistroLinhas registro_{STDERR_FILENO};
  ServidorHttp servidor_;
  int porta_ = 0;
  std::string endereco_;
  // With DATABASE "postgresql": the connections every part shares; outlives them all.
  std::unique_ptr<PoolPostgres> postgres_;
  std::unique_ptr<ServicoIdentidade> identidade_;
  std::unique_ptr<Armazenamento> armazenamento_;
  std::unique_ptr<Cofre> cofre_;
  std::unique_ptr<email::Carteiro> carteiro_;
  std::unique_ptr<ocr::ServicoOcr> ocr_;
  std::unique_ptr<documentos::Resumidor> resumidor_;
  std::unique_ptr<documentos::GeradorPdf> gerador_pdf_;
  // After the generator, so that its workers are gone before it is.
  std::unique_ptr<documentos::FilaDocumentos> fila_documentos_;
  std::unique_ptr<ApiOrvane> api_;
  std::string host_publico_;  // the host of PUBLIC_URL
  std::atomic<bool> parar_pedido_{false};
  std::atomic<bool> terminou_{false};
  // When each worker thread began its current request, for the request log.
  std::mutex mutex_inicios_;
  std::unordered_map<std::thread::id, std::chrono::steady_clock::time_point> inicios_;
};

}  // namespace lumaris::servidor
