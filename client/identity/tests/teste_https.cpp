// Certificate checks of both HTTP paths (backend and identity) against a local HTTPS server
// whose certificate comes from a CA made for the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"

namespace lumaris {
namespace {

// A CA, a server certificate for 127.0.0.1 signed by it, and an unrelated second CA.
class Certificados {
 public:
  Certificados() {
    const std::string d = pasta_.caminho().string();
    std::ofstream(pasta_.caminho() / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n"
                                                   "basicConstraints=CA:FALSE\n"
                                                   "extendedKeyUsage=serverAuth\n";
    const std::string ca = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 ";
    executar(ca + "-keyout " + d + "/ca.key -out " + d + "/ca.pem -subj '/CN=Lumaris Teste CA'");
    executar(ca + "-keyout " + d + "/outra.key -out " + d + "/outra.pem -subj '/CN=Outra CA'");
    executar("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/servidor.key -out " + d +
             "/servidor.csr -subj '/CN=127.0.0.1'");
    executar("openssl x509 -req -in " + d + "/servidor.csr -CA " + d + "/ca.pem -CAkey " + d +
             "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/servidor.pem");
  }
  std::string arquivo(const char* nome) const { return (pasta_.caminho() / nome).string(); }

 private:
  static void executar(const std::string& comando) {
    if (std::system((comando + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + comando);
  }
  teste::PastaTemporaria pasta_;
};

class HttpsTeste : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificados_ = std::make_unique<Certificados>(); }
  static void TearDownTestSuite() { certificados_.reset(); }
  static inline std::unique_ptr<Certificados> certificados_;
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
      EXPECT_NE(e.detalhe().find(caso.motivo), std::string::npos) << e.detalhe();
    }
  }
  // Only the accepted connections got as far as a request.
  EXPECT_EQ(srv.pedidos().size(), 2u);
}

}  // namespace
}  // namespace lumaris
