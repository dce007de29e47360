// The identity flows against our own lumaris-server, and a backend call with its token.
#include <gtest/gtest.h>

#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/servidor_local.h"
#include "provedor_identidade.h"

namespace lumaris::teste {

namespace {
ServidorLocal& servidor() {
  static ServidorLocal local;
  return local;
}
}  // namespace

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
  sessao.criar_conta("Bia", "backend-" + std::to_string(getpid()) + "@escola.example.com", "segredo1");
  const ClienteApi api(provedor().configuracao, fonte_token(sessao));
  api.post("cadernos/criar.php", Json{{"nome", "Ciências"}, {"materia", ""}, {"professor", ""}});
  const Json lista = api.get("cadernos/listar.php");
  ASSERT_EQ(lista.at("cadernos").size(), 1u);
  EXPECT_EQ(lista["cadernos"][0].at("nome"), "Ciências");

  sessao.sair();
  EXPECT_THROW(api.get("cadernos/listar.php"), ErroAutenticacao);
}

TEST(SessaoServidor, MuitasTentativas) {
  PastaTemporaria pasta;
  GerenciadorAutenticacao sessao;
  sessao.configurar(provedor().configuracao, pasta.caminho() / "sessao.json");
  const std::string email = "tentativas-" + std::to_string(getpid()) + "@escola.example.com";
  sessao.criar_conta("Caio", email, "segredo1");
  std::string mensagem;
  for (int i = 0; i < 30 && mensagem != "Muitas tentativas. Aguarde um instante e tente de novo."; ++i) {
    try {
      sessao.entrar(email, "errada1");
    } catch (const ErroAutenticacao& e) {
      mensagem = e.what();
    }
  }
  EXPECT_EQ(mensagem, "Muitas tentativas. Aguarde um instante e tente de novo.");
}

}  // namespace
}  // namespace lumaris::teste
