// The program through the nginx site the README gives operators
// (server/implantacao/nginx-distrito.conf), started with TLS in front of a real lumaris-server.
// The file is used as shipped except for what only the test machine decides: the instances'
// ports, the certificate files, loopback ports in place of 80 and 443 (and no IPv6 ones), and,
// for the time-out case only, a shorter wait for an answer.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/apoio_teste.h"
#include "lumaris_teste/certificados.h"
#include "lumaris_teste/nginx_implantacao.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"

namespace lumaris {
namespace {

using teste::falha;

// nginx with the shipped site and TLS in front of the instance on `porta_instancia`.
teste::NginxDaImplantacao nginx_da_implantacao(int porta_instancia, const teste::Certificados& cert,
                                               const std::string& prazo_resposta = "") {
  teste::SiteDeTeste site;
  site.certificado = cert.arquivo("servidor.pem");
  site.chave = cert.arquivo("servidor.key");
  site.prazo_resposta = prazo_resposta;
  return teste::NginxDaImplantacao({porta_instancia}, site);
}

class ProxyTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificados_ = std::make_unique<teste::Certificados>(); }
  static void TearDownTestSuite() { certificados_.reset(); }

  // The program's settings for the public address `url`, trusting the test's CA.
  static Configuracao configuracao(const std::string& url) {
    Configuracao cfg = teste::configuracao_para(url);
    cfg.FIREBASE_API_KEY = "lumaris-local";
    cfg.CA_FILE = certificados_->arquivo("ca.pem");
    return cfg;
  }

  static inline std::unique_ptr<teste::Certificados> certificados_;
  teste::PastaTemporaria pasta_;
};

// One instance with the district's settings (nginx's address is a trusted proxy) behind the
// shipped site, and the program's session and API client pointed at nginx.
class ProxyComInstancia : public ProxyTls {
 protected:
  ProxyComInstancia()
      : servidor_(instancia(pasta_)),
        nginx_(nginx_da_implantacao(teste::porta_da_url(servidor_->url()), *certificados_)),
        cfg_(configuracao(nginx_.url())),
        api_(cfg_, fonte_token(sessao_)) {
    sessao_.configurar(cfg_, pasta_.caminho() / "sessao.json");
  }

  static std::unique_ptr<teste::ServidorLocal> instancia(const teste::PastaTemporaria& pasta) {
    const auto config = pasta.caminho() / "servidor.json";
    std::ofstream(config) << R"({"TRUSTED_PROXIES": ["127.0.0.1"]})";
    return std::make_unique<teste::ServidorLocal>(std::vector<std::string>{"--config", config.string()},
                                                  pasta.caminho() / "dados");
  }

  std::unique_ptr<teste::ServidorLocal> servidor_;
  teste::NginxDaImplantacao nginx_;
  Configuracao cfg_;
  GerenciadorAutenticacao sessao_;
  ClienteApi api_;
};

TEST_F(ProxyComInstancia, AlunoUsaOProgramaPeloNginxComTls) {
  ASSERT_NO_THROW(sessao_.criar_conta("Ana", "ana@escola.test", "segredo-da-ana")) << nginx_.log();
  const Json criado = api_.post("cadernos/criar.php", {{"nome", "Geografia"}, {"materia", "Geografia"}});
  const Json lista = api_.get("cadernos/listar.php");
  ASSERT_EQ(lista["cadernos"].size(), 1u);
  EXPECT_EQ(lista["cadernos"][0]["id"], criado["caderno"]["id"]);
  sessao_.sair();
  EXPECT_NO_THROW(sessao_.entrar("ana@escola.test", "segredo-da-ana"));

  // The body limit is nginx's as much as the server's; its refusal reads like the server's.
  const Json grande = {{"cadernoId", criado["caderno"]["id"]},
                       {"titulo", "Grande"},
                       {"conteudo", std::string(21 * 1024 * 1024, 'a')}};
  EXPECT_EQ(falha<ErroApi>([&] { api_.post("paginas/criar.php", grande); }), "O envio é grande demais.");

  // Plain HTTP is sent to HTTPS; HTTPS answers say to stay there.
  httplib::Client http("127.0.0.1", nginx_.porta_http());
  auto redirecionada = http.Get("/orvane/api/cadernos/listar.php");
  ASSERT_TRUE(redirecionada);
  EXPECT_EQ(redirecionada->status, 301);
  EXPECT_EQ(redirecionada->get_header_value("Location"), "https://127.0.0.1/orvane/api/cadernos/listar.php");
  httplib::SSLClient https("127.0.0.1", teste::porta_da_url(nginx_.url()));
  https.set_ca_cert_path(certificados_->arquivo("ca.pem").c_str());
  https.enable_server_certificate_verification(true);
  auto segura = https.Get("/orvane/api/cadernos/listar.php");
  ASSERT_TRUE(segura);
  EXPECT_EQ(segura->status, 401);
  EXPECT_EQ(segura->get_header_value("Strict-Transport-Security"), "max-age=31536000");
}

// The instance killed: the program says the server is not answering, in its own words, on every
// kind of call, and the login stays a login message.
TEST_F(ProxyComInstancia, InstanciaForaDoArDaUmaMensagemClara) {
  ASSERT_NO_THROW(sessao_.criar_conta("Bia", "bia@escola.test", "segredo-da-bia")) << nginx_.log();

  servidor_->matar();
  const std::string fora = "O servidor não está respondendo agora. Tente de novo em instantes.";
  EXPECT_EQ(falha<ErroApi>([&] { api_.get("cadernos/listar.php"); }), fora);
  EXPECT_EQ(falha<ErroApi>([&] { api_.post("cadernos/criar.php", {{"nome", "Artes"}}); }), fora);
  EXPECT_EQ(falha<ErroApi>([&] { api_.get_binario("cadernos/exportar_pdf.php"); }),
            "Não foi possível baixar o arquivo (código 502).");
  EXPECT_EQ(falha<ErroAutenticacao>([&] { sessao_.entrar("bia@escola.test", "segredo-da-bia"); }),
            "Não foi possível conectar ao servidor de login. Verifique sua internet.");
}

// An instance that takes the connection and never answers: nginx gives up after its wait for
// an answer (shortened here to 1 s), and the program says so.
TEST_F(ProxyTls, InstanciaMudaDaTempoEsgotado) {
  int muda = socket(AF_INET, SOCK_STREAM, 0);
  auto endereco = teste::endereco_loopback(0);
  socklen_t tamanho = sizeof endereco;
  ASSERT_EQ(bind(muda, reinterpret_cast<sockaddr*>(&endereco), tamanho), 0);
  ASSERT_EQ(listen(muda, 16), 0);
  ASSERT_EQ(getsockname(muda, reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
  const auto nginx = nginx_da_implantacao(ntohs(endereco.sin_port), *certificados_, "1s");
  const ClienteApi api(configuracao(nginx.url()), [] { return std::string("token"); });
  EXPECT_EQ(falha<ErroApi>([&] {
              api.post("cadernos/criar.php", {{"nome", "Artes"}});
            }),
            "O servidor demorou demais pra responder. Tente de novo.");
  close(muda);
}

}  // namespace
}  // namespace lumaris
