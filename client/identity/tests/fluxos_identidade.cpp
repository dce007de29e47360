// The main identity flows of the session manager against a real identity service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "identity/auth_manager.h"
#include "lumaris_teste/apoio_teste.h"
#include "lumaris_teste/servidor_local.h"
#include "provedor_identidade.h"

namespace lumaris {
namespace {

const std::string NOME = "Zé Ninguém";
const std::string NOME_NO_ARQUIVO = "Z\\u00e9 Ningu\\u00e9m";

// The service is shared by tests running at the same time: every account is new.
std::string email_novo() {
  // The process id and the time separate programs and runs; the counter separates calls within the
  // same second. It is atomic, so two threads cannot draw the same number.
  static std::atomic<int> contador{0};
  return "aluno-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr)) + "-" +
         std::to_string(++contador) + "@escola.example.com";
}

// Fixes the expected type to ErroAutenticacao, so that the tests compare only the message.
template <typename F>
std::string falha(F&& chamada) {
  return teste::falha<ErroAutenticacao>(chamada);
}

// Each test gets a new folder and its own manager, so no saved login leaks from one test to the
// next. `pasta_` is declared before `sessao_` and therefore outlives it.
class FluxosIdentidade : public ::testing::Test {
 protected:
  FluxosIdentidade() { sessao_.configurar(teste::provedor().configuracao, arquivo()); }

  std::filesystem::path arquivo() const { return pasta_.caminho() / "sessao.json"; }
  std::string ler() const { return teste::ler_arquivo(arquivo()); }
  mode_t modo() const { return teste::modo_arquivo(arquivo()); }
  // A file that is not JSON, or has no such key, makes parse or at() throw, which fails the test.
  std::string refresh_no_arquivo() const { return nlohmann::json::parse(ler()).at("refresh_token"); }

  teste::PastaTemporaria pasta_;
  GerenciadorAutenticacao sessao_;
};

TEST_F(FluxosIdentidade, CriarContaSairEEntrarDeNovo) {
  const std::string email = email_novo();
  sessao_.criar_conta(NOME, email, "segredo1");
  EXPECT_EQ(sessao_.nome(), NOME);
  const std::string refresh = refresh_no_arquivo();
  EXPECT_FALSE(refresh.empty());
  // Compared as exact text: the key order and the space after each colon and comma are part of the
  // format.
  EXPECT_EQ(ler(), "{\"refresh_token\": \"" + refresh + "\", \"nome\": \"" + NOME_NO_ARQUIVO + "\"}");
  EXPECT_EQ(modo(), 0600u);
  EXPECT_FALSE(sessao_.obter_token_valido().empty());

  // Signing out removes the file as well as the state, so the next token request is refused
  // instead of renewed.
  sessao_.sair();
  EXPECT_FALSE(std::filesystem::exists(arquivo()));
  EXPECT_EQ(falha([&] { sessao_.obter_token_valido(); }), "Você precisa entrar na sua conta.");

  sessao_.entrar(email, "segredo1");
  // After sair the name is gone, so only a displayName in the reply brings it back.
  EXPECT_EQ(sessao_.nome(), teste::provedor().envia_display_name ? NOME : "Aluno");
  EXPECT_FALSE(sessao_.obter_token_valido().empty());
  EXPECT_NE(refresh_no_arquivo(), "");
}

TEST_F(FluxosIdentidade, RetomadaComRenovacaoAceita) {
  sessao_.criar_conta(NOME, email_novo(), "segredo1");
  // Loosens the mode on purpose: the 0600 check at the end then proves that the rewrite restores
  // it, not merely that creation had set it.
  chmod(arquivo().c_str(), 0644);

  // A second manager on the same file plays the next start of the program: it knows only what was
  // saved.
  GerenciadorAutenticacao proxima;
  proxima.configurar(teste::provedor().configuracao, arquivo());
  EXPECT_TRUE(proxima.carregar_sessao_salva());
  EXPECT_EQ(proxima.nome(), NOME);
  const std::string token = proxima.obter_token_valido();
  EXPECT_FALSE(token.empty());
  // Rewritten by the refresh, in the same format and again for the owner only.
  EXPECT_EQ(ler(),
            "{\"refresh_token\": \"" + refresh_no_arquivo() + "\", \"nome\": \"" + NOME_NO_ARQUIVO + "\"}");
  EXPECT_EQ(modo(), 0600u);
}

TEST_F(FluxosIdentidade, RetomadaComRenovacaoRecusada) {
  const std::string email = email_novo();
  sessao_.criar_conta("Outro Nome", email, "segredo1");
  const std::string conteudo = R"({"refresh_token": "nao-e-um-refresh-token", "nome": "Caio"})";
  // Overwrites the good login with a token the service must refuse. The name differs from the
  // account's, so the later checks show where a name came from.
  std::ofstream(arquivo(), std::ios::binary) << conteudo;

  GerenciadorAutenticacao proxima;
  proxima.configurar(teste::provedor().configuracao, arquivo());
  EXPECT_FALSE(proxima.carregar_sessao_salva());
  // A refused renewal leaves the file byte for byte as it was and keeps the name read from it;
  // only the token request fails.
  EXPECT_EQ(ler(), conteudo);
  EXPECT_EQ(proxima.nome(), "Caio");
  EXPECT_EQ(falha([&] { proxima.obter_token_valido(); }), "Sessão expirada. Entre novamente.");

  // Signing in again replaces the refused login; without displayName the file's name stays.
  proxima.entrar(email, "segredo1");
  EXPECT_EQ(proxima.nome(), teste::provedor().envia_display_name ? "Outro Nome" : "Caio");
  EXPECT_FALSE(proxima.obter_token_valido().empty());
}

TEST_F(FluxosIdentidade, RecusasTraduzidas) {
  const std::string email = email_novo();
  sessao_.criar_conta(NOME, email, "segredo1");
  // Starts the cases from an empty state, so that the last two checks can show that no refused
  // call left a name or a file behind.
  sessao_.sair();
  const auto& p = teste::provedor();
  struct Caso {
    const char* nome;
    std::function<void()> chamada;
    std::string mensagem;
  };
  // Wrong password and unknown e-mail take their texts from the provider, because the two services
  // answer them differently; the other three messages must be the same on both.
  const std::vector<Caso> casos = {
      {"e-mail repetido", [&] { sessao_.criar_conta("X", email, "segredo1"); },
       "Já existe uma conta com esse email. Tente entrar."},
      {"senha curta", [&] { sessao_.criar_conta("X", email_novo(), "123"); },
       "A senha precisa ter pelo menos 6 caracteres."},
      {"e-mail invalido", [&] { sessao_.criar_conta("X", "nao-e-email", "segredo1"); }, "Email inválido."},
      {"senha errada", [&] { sessao_.entrar(email, "errada1"); }, p.senha_errada},
      {"e-mail desconhecido", [&] { sessao_.entrar(email_novo(), "segredo1"); }, p.email_desconhecido},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(falha(caso.chamada), caso.mensagem);
  }
  EXPECT_EQ(sessao_.nome(), "");
  EXPECT_FALSE(std::filesystem::exists(arquivo()));
}

TEST_F(FluxosIdentidade, RedefinicaoDeSenha) {
  const std::string email = email_novo();
  sessao_.criar_conta(NOME, email, "segredo1");
  // Taken before the reset requests, to be compared with the file after them.
  const std::string salvo = ler();
  EXPECT_NO_THROW(sessao_.recuperar_senha(email));
  const auto& desconhecida = teste::provedor().redefinicao_desconhecida;
  if (desconhecida.empty()) {
    EXPECT_NO_THROW(sessao_.recuperar_senha(email_novo()));
  } else {
    EXPECT_EQ(falha([&] { sessao_.recuperar_senha(email_novo()); }), desconhecida);
  }
  EXPECT_EQ(ler(), salvo);  // the reset touches neither the state nor the file
  EXPECT_EQ(sessao_.nome(), NOME);
}

}  // namespace
}  // namespace lumaris
