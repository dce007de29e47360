// Certificate checks of both HTTP paths (backend and identity) against a local HTTPS server
// whose certificate comes from a CA made for the test.
#include <gtest/gtest.h>

#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/certificados.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"

namespace lumaris {
namespace {

// Makes the same two calls, a backend GET and a password reset, under different CA files and host
// names, and expects both HTTP paths to accept or refuse the server alike. The test certificates
// are generated once for the suite and dropped at its end. Each case builds a new session and API
// client, since the CA file is part of their settings, while one server stays up and counts the
// requests that get through.
class HttpsTeste : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificados_ = std::make_unique<teste::Certificados>(); }
  static void TearDownTestSuite() { certificados_.reset(); }
  static inline std::unique_ptr<teste::Certificados> certificados_;
};

TEST_F(HttpsTeste, CertificadoConferidoNosDoisCaminhos) {
  teste::ServidorRoteiro srv(certificados_->arquivo("servidor.pem"), certificados_->arquivo("servidor.key"));
  srv.responder("/orvane/api/publico", 200, R"({"ok": true})");
  srv.responder("/v1/accounts:sendOobCode", 200, "{}");

  struct Caso {
    const char* nome;
    std::string host;
    std::string ca_file;
    bool aceito;
    std::string motivo;  // part of curl's description of the refusal
  };
  const std::vector<Caso> casos = {
      {"CA desconhecida", "127.0.0.1", "", false, "unable to get local issuer certificate"},
      {"CA_FILE com a CA do servidor", "127.0.0.1", certificados_->arquivo("ca.pem"), true, ""},
      {"CA_FILE com outra CA", "127.0.0.1", certificados_->arquivo("outra.pem"), false,
       "unable to get local issuer certificate"},
      {"nome que o certificado nao cobre", "localhost", certificados_->arquivo("ca.pem"), false,
       "no alternative certificate subject name matches"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Configuracao cfg = teste::configuracao_para("https://" + caso.host + ":" + std::to_string(srv.porta()));
    cfg.CA_FILE = caso.ca_file;
    GerenciadorAutenticacao sessao;
    // Nothing here signs in, so the session file's path need not exist.
    sessao.configurar(cfg, "/nonexistent/sessao.json");
    const ClienteApi api(cfg, fonte_token(sessao));
    if (caso.aceito) {
      EXPECT_EQ(api.get("publico", {}, false).dump(), R"({"ok":true})");
      EXPECT_NO_THROW(sessao.recuperar_senha("a@b.c"));
      continue;
    }
    try {
      api.get("publico", {}, false);
      ADD_FAILURE() << "the backend call was accepted";
    } catch (const ErroApi& e) {
      EXPECT_EQ(std::string(e.what()),
                "Falha de conexão: Não foi possível fazer uma conexão segura com o servidor.");
    }
    try {
      sessao.recuperar_senha("a@b.c");
      ADD_FAILURE() << "the identity call was accepted";
    } catch (const ErroTransporte& e) {
      EXPECT_EQ(std::string(e.what()), "Não foi possível fazer uma conexão segura com o servidor.");
      // The message shown to the user is the same for every refusal; only the detail tells an
      // unknown issuer from a name mismatch.
      EXPECT_NE(e.detalhe().find(caso.motivo), std::string::npos) << e.detalhe();
    }
  }
  // Only the accepted connections got as far as a request.
  EXPECT_EQ(srv.pedidos().size(), 2u);
}

}  // namespace
}  // namespace lumaris
