// The identity flows against our own lumaris-server, and a backend call with its token.
#include <gtest/gtest.h>

#include <fstream>

#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/apoio_teste.h"
#include "lumaris_teste/google_falso.h"
#include "lumaris_teste/servidor_local.h"
#include "provedor_identidade.h"

namespace lumaris::teste {

namespace {
ServidorLocal& servidor() {
  static ServidorLocal local;
  return local;
}
}  // namespace

// Built once, on the first call, by a lambda that also starts the shared server to learn its
// address. Unlike servidor(), it sits outside the unnamed namespace, so other test sources can
// link to it.
const ProvedorIdentidade& provedor() {
  static const ProvedorIdentidade lumaris = [] {
    ProvedorIdentidade p;
    const std::string url = servidor().url();
    p.configuracao.BASE_URL = url + "/orvane/api";
    p.configuracao.IDENTITY_URL = url + "/v1/accounts";
    p.configuracao.TOKEN_URL = url + "/v1/token";
    p.configuracao.FIREBASE_API_KEY = "lumaris-local";
    p.envia_display_name = true;
    // Our server does not tell whether an e-mail has an account.
    p.senha_errada = "Email ou senha incorretos.";
    p.email_desconhecido = "Email ou senha incorretos.";
    return p;
  }();
  return lumaris;
}

namespace {

TEST(SessaoServidor, TokenAceitoPeloBackend) {
  PastaTemporaria pasta;
  GerenciadorAutenticacao sessao;
  sessao.configurar(provedor().configuracao, pasta.caminho() / "sessao.json");
  // The process id keeps the address different from those of other test processes running at the
  // same time.
  sessao.criar_conta("Bia", "backend-" + std::to_string(getpid()) + "@escola.example.com", "segredo1");
  const ClienteApi api(provedor().configuracao, fonte_token(sessao));
  api.post("cadernos/criar.php", Json{{"nome", "Ciências"}, {"materia", ""}, {"professor", ""}});
  const Json lista = api.get("cadernos/listar.php");
  ASSERT_EQ(lista.at("cadernos").size(), 1u);
  EXPECT_EQ(lista["cadernos"][0].at("nome"), "Ciências");

  sessao.sair();
  // The client was created while signed in, yet it fails after the sign-out: the token is asked
  // for again at each call, not kept from the start.
  EXPECT_THROW(api.get("cadernos/listar.php"), ErroAutenticacao);
}

TEST(SessaoServidor, MuitasTentativas) {
  PastaTemporaria pasta;
  GerenciadorAutenticacao sessao;
  sessao.configurar(provedor().configuracao, pasta.caminho() / "sessao.json");
  const std::string email = "tentativas-" + std::to_string(getpid()) + "@escola.example.com";
  sessao.criar_conta("Caio", email, "segredo1");
  std::string mensagem;
  // The test does not fix how many wrong passwords the server allows. It stops at the first
  // throttling message and gives up after 30 attempts, when the last message seen fails the check
  // below.
  for (int i = 0; i < 30 && mensagem != "Muitas tentativas. Aguarde um instante e tente de novo."; ++i) {
    try {
      sessao.entrar(email, "errada1");
    } catch (const ErroAutenticacao& e) {
      mensagem = e.what();
    }
  }
  EXPECT_EQ(mensagem, "Muitas tentativas. Aguarde um instante e tente de novo.");
}

// Google sign-in end to end: our server trusts the stand-in's key set and client id only.
TEST(SessaoServidor, EntrarComGoogleUsarOBackendERetomar) {
  const std::string cliente = "cliente.apps.googleusercontent.com";
  GoogleFalso google(cliente, 0);
  PastaTemporaria pasta;
  const auto arquivo_config = pasta.caminho() / "servidor.json";
  // The temporary stream closes at the end of this statement, so the configuration is complete on
  // disk before the server starts and reads it.
  std::ofstream(arquivo_config)
      << nlohmann::json{{"GOOGLE_CLIENT_IDS", {cliente}}, {"GOOGLE_JWKS_URL", google.url_chaves()}}.dump();
  ServidorLocal local({"--config", arquivo_config.string()});
  Configuracao cfg;
  cfg.BASE_URL = local.url() + "/orvane/api";
  cfg.IDENTITY_URL = local.url() + "/v1/accounts";
  cfg.TOKEN_URL = local.url() + "/v1/token";
  cfg.GOOGLE_CLIENT_ID = cliente;
  cfg.GOOGLE_CLIENT_SECRET = "segredo";
  cfg.GOOGLE_OAUTH_URL = google.url();
  const GoogleFalso::Aluno ana{"sub-ana", "ana@gmail.example", "Ana Souza"};

  GerenciadorAutenticacao sessao;
  sessao.configurar(cfg, pasta.caminho() / "sessao.json");
  google.confirmar_no_poll(2, ana);
  sessao.entrar_com_google([](const std::string&, const std::string&) {});
  EXPECT_EQ(sessao.nome(), "Ana Souza");
  const ClienteApi api(cfg, fonte_token(sessao));
  api.post("cadernos/criar.php", Json{{"nome", "História"}, {"materia", ""}, {"professor", ""}});

  // The next start resumes the Google login; a new Google sign-in finds the same account.
  GerenciadorAutenticacao proxima;
  proxima.configurar(cfg, pasta.caminho() / "sessao.json");
  ASSERT_TRUE(proxima.carregar_sessao_salva());
  EXPECT_EQ(proxima.nome(), "Ana Souza");
  // Signing out first makes the next sign-in start from nothing, so finding "História" in the list
  // shows that the account was recognised and not created again.
  proxima.sair();
  google.confirmar(ana);
  proxima.entrar_com_google([](const std::string&, const std::string&) {});
  const Json lista = ClienteApi(cfg, fonte_token(proxima)).get("cadernos/listar.php");
  ASSERT_EQ(lista.at("cadernos").size(), 1u);
  EXPECT_EQ(lista["cadernos"][0].at("nome"), "História");

  // A client id the server does not know is refused there.
  GoogleFalso outro("outro.apps.googleusercontent.com", 0);
  cfg.GOOGLE_CLIENT_ID = "outro.apps.googleusercontent.com";
  cfg.GOOGLE_OAUTH_URL = outro.url();
  outro.confirmar(ana);
  GerenciadorAutenticacao recusada;
  // A separate session file, so this refused sign-in does not touch the one used above.
  recusada.configurar(cfg, pasta.caminho() / "outra.json");
  EXPECT_EQ(falha<ErroAutenticacao>(
                [&] { recusada.entrar_com_google([](const std::string&, const std::string&) {}); }),
            "Algo deu errado. Tente novamente.");
}

}  // namespace
}  // namespace lumaris::teste
