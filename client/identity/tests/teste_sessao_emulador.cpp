// The identity flows against the Firebase Auth Emulator, plus what only the emulator shows.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "identity/auth_manager.h"
#include "lumaris_teste/google_falso.h"
#include "lumaris_teste/servidor_local.h"
#include "provedor_identidade.h"

namespace lumaris::teste {

// Supplies the emulator's addresses and expected error texts to identity tests, and adds two tests
// that read the account back from the emulator. The settings are built once, on the first call,
// and shared as const, so a test that needs other values copies them first. Both tests sign in
// through GerenciadorAutenticacao, then send its ID token to the emulator's lookup to see what was
// really stored.
const ProvedorIdentidade& provedor() {
  static const ProvedorIdentidade emulador = [] {
    ProvedorIdentidade p;
    const std::string url = url_emulador();
    p.configuracao.IDENTITY_URL = url + "/identitytoolkit.googleapis.com/v1/accounts";
    p.configuracao.TOKEN_URL = url + "/securetoken.googleapis.com/v1/token";
    p.configuracao.FIREBASE_API_KEY = "chave-do-emulador";
    p.envia_display_name = false;
    p.senha_errada = "Senha incorreta.";
    p.email_desconhecido = "Não existe conta com esse email.";
    p.redefinicao_desconhecida = "Não existe conta com esse email.";
    return p;
  }();
  return emulador;
}

namespace {

// The profile update after sign-up really reaches the account: the emulator's lookup shows it.
TEST(SessaoEmulador, AtualizacaoDePerfilAposCadastro) {
  PastaTemporaria pasta;
  GerenciadorAutenticacao sessao;
  sessao.configurar(provedor().configuracao, pasta.caminho() / "sessao.json");
  // The process ID and the time make the address differ between runs, so an account left in a
  // running emulator does not make the sign-up fail as a duplicate.
  const std::string email =
      "perfil-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr)) + "@escola.example.com";
  sessao.criar_conta("Ana Lúcia", email, "segredo1");

  httplib::Client cliente(url_emulador());
  // The lookup finds the account by its ID token, so it also shows that the emulator accepts the
  // token the session hands out.
  const nlohmann::json pedido = {{"idToken", sessao.obter_token_valido()}};
  auto resposta = cliente.Post("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k", pedido.dump(),
                               "application/json");
  ASSERT_TRUE(resposta);
  ASSERT_EQ(resposta->status, 200) << resposta->body;
  const auto usuario = nlohmann::json::parse(resposta->body).at("users").at(0);
  EXPECT_EQ(usuario.at("displayName"), "Ana Lúcia");
  EXPECT_EQ(usuario.at("email"), email);
}

// Google sign-in ends in the emulator, which takes the stand-in's unsigned Google ID token.
TEST(SessaoEmulador, EntrarComGoogleERetomar) {
  const std::string cliente = "cliente.apps.googleusercontent.com";
  GoogleFalso google(cliente, 0, false);
  const std::string sufixo = std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
  // Confirming on the second poll makes the flow go through one unconfirmed reply first; the poll
  // count below checks that.
  google.confirmar_no_poll(2, {"sub-" + sufixo, "google-" + sufixo + "@gmail.example", "Ana Lúcia Souza"});
  Configuracao cfg = provedor().configuracao;
  cfg.GOOGLE_CLIENT_ID = cliente;
  cfg.GOOGLE_CLIENT_SECRET = "segredo";
  cfg.GOOGLE_OAUTH_URL = google.url();
  PastaTemporaria pasta;
  GerenciadorAutenticacao sessao;
  sessao.configurar(cfg, pasta.caminho() / "sessao.json");
  std::string codigo;
  sessao.entrar_com_google([&](const std::string& c, const std::string&) { codigo = c; });
  EXPECT_EQ(codigo, google.ultimo_codigo());
  EXPECT_EQ(google.polls(), 2);
  EXPECT_EQ(sessao.nome(), "Ana Lúcia Souza");

  httplib::Client cliente_http(url_emulador());
  const nlohmann::json pedido = {{"idToken", sessao.obter_token_valido()}};
  auto resposta = cliente_http.Post("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k", pedido.dump(),
                                    "application/json");
  ASSERT_TRUE(resposta);
  ASSERT_EQ(resposta->status, 200) << resposta->body;
  const auto usuario = nlohmann::json::parse(resposta->body).at("users").at(0);
  // Shows that the account is linked to Google as its provider, which the session's name alone
  // would not prove.
  EXPECT_EQ(usuario.at("providerUserInfo").at(0).at("providerId"), "google.com");
  EXPECT_EQ(usuario.at("email"), "google-" + sufixo + "@gmail.example");

  // A second manager on the same file stands for the next start of the program: it shares no
  // memory with the first, so the login can only come from what was saved.
  GerenciadorAutenticacao proxima;
  proxima.configurar(cfg, pasta.caminho() / "sessao.json");
  EXPECT_TRUE(proxima.carregar_sessao_salva());
  EXPECT_EQ(proxima.nome(), "Ana Lúcia Souza");
}

}  // namespace
}  // namespace lumaris::teste
