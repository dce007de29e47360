// The HTTP layer over libcurl: one-off exchanges for the backend and a persistent,
// connection-sharing client for the identity service.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumaris {

// A failed exchange (no connection, name resolution, TLS, time-out...). The message is a short
// sentence a student understands; curl's own description is the detail, which is written to
// standard error when the failure happens and is never shown.
class ErroTransporte : public std::runtime_error {
 public:
  explicit ErroTransporte(const std::string& mensagem, std::string detalhe = {})
      : std::runtime_error(mensagem), detalhe_(std::move(detalhe)) {}
  const std::string& detalhe() const noexcept { return detalhe_; }

 private:
  std::string detalhe_;
};

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;
using CamposFormulario = std::vector<std::pair<std::string, std::string>>;

// Bounds of one exchange: the connection (TLS handshake included) and each wait for data.
// There is no bound on the whole exchange, so a slow but steady download is never cut.
struct Prazos {
  std::chrono::milliseconds conexao;
  std::chrono::seconds espera;
};

inline constexpr Prazos PRAZOS_GET{std::chrono::seconds(20), std::chrono::seconds(20)};
inline constexpr Prazos PRAZOS_POST{std::chrono::seconds(30), std::chrono::seconds(30)};
inline constexpr Prazos PRAZOS_IDENTIDADE{std::chrono::seconds(15), std::chrono::seconds(15)};

struct Requisicao {
  std::string url;  // complete, query included
  Cabecalhos cabecalhos;
  std::optional<std::string> corpo;  // present: a POST with this body
  Prazos prazos = PRAZOS_GET;
};

struct Resposta {
  long status = 0;
  std::string corpo;
};

// "a=1&b=dois+tres": UTF-8, percent-encoded as HTML forms do, a blank becomes "+".
std::string codificar_formulario(const CamposFormulario& campos);

// One exchange over a connection of its own, closed afterwards. `ca_file` adds trusted
// roots to the system's; empty: the system's only.
Resposta enviar_avulsa(const Requisicao& requisicao, const std::string& ca_file);

// Reuses its connections between calls; safe to call from several threads at once.
class ClienteHttp {
 public:
  explicit ClienteHttp(std::string ca_file);
  ~ClienteHttp();
  ClienteHttp(const ClienteHttp&) = delete;
  ClienteHttp& operator=(const ClienteHttp&) = delete;

  Resposta enviar(const Requisicao& requisicao);

 private:
  struct Conexoes;
  std::string ca_file_;
  std::unique_ptr<Conexoes> conexoes_;
};

}  // namespace lumaris
