// Password reset: the code request, the link on the console, and the reset page.
#include <gtest/gtest.h>

#include "apoio.h"

namespace lumaris::servidor::teste_identidade {
namespace {

// One server and one account live for a single test, since gtest builds the fixture afresh each
// time, so a changed password never reaches another test. The helpers follow the steps a user
// takes: codigo() gets the code that pedir() read from the console, enviar_senha() posts it with a
// new password, and entrar() tells by its status which password works now.
class RedefinicaoTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = cliente_.post_json("/v1/accounts:signUp", cadastro("Rita@X.example", "antiga1"));
    ASSERT_EQ(r.status, 200);
    // Issued at sign-up, so it is older than any reset a test makes; it stands for a session that
    // was open before.
    refresh_ = r.corpo["refreshToken"];
  }

  // Asks for a reset and gives what the server printed.
  std::string pedir(const std::string& email, IdentidadeEmTeste* identidade = nullptr) {
    // Without an argument the request goes to the fixture's own server. A test that needs other
    // settings passes its server here and still gets the same capture and checks.
    Cliente cliente = (identidade ? *identidade : identidade_).cliente();
    testing::internal::CaptureStdout();
    auto r =
        cliente.post_json("/v1/accounts:sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", email}});
    std::string saida = testing::internal::GetCapturedStdout();
    // These checks run for each caller, even with an unknown address or a server beyond loopback.
    // The answer must therefore look the same in those cases, and only the returned console text
    // may differ.
    EXPECT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(r.corpo["kind"], "identitytoolkit#GetOobConfirmationCodeResponse");
    return saida;
  }
  std::string codigo(const std::string& email) {
    std::string saida = pedir(email);
    auto pos = saida.find("oobCode=");
    EXPECT_NE(pos, std::string::npos) << saida;
    // "oobCode=" has 8 characters, so the code starts at pos + 8 and ends before the newline: with
    // pos 60 and the newline at 71, its length is 71 - 60 - 8 = 3. With no link the result is
    // empty, because substr would throw on a position past the end.
    return pos == std::string::npos ? "" : saida.substr(pos + 8, saida.find('\n', pos) - pos - 8);
  }
  Resposta enviar_senha(const std::string& codigo, const std::string& senha) {
    return cliente_.post_form("/redefinir-senha", {{"oobCode", codigo}, {"novaSenha", senha}}, "");
  }
  int entrar(const std::string& senha) {
    return cliente_.post_json("/v1/accounts:signInWithPassword", cadastro("rita@x.example", senha)).status;
  }

  IdentidadeEmTeste identidade_;
  // Members are built in the order they are declared, so this must stay below identidade_, whose
  // cliente() it calls. It is also destroyed before the server.
  Cliente cliente_ = identidade_.cliente();
  std::string refresh_;
};

TEST_F(RedefinicaoTeste, LinkSaiNumaLinhaDoConsole) {
  std::string saida = pedir("RITA@x.example");
  const std::string prefixo =
      "reset link for rita@x.example: " + identidade_.url() + "/redefinir-senha?oobCode=";
  // rfind with position 0 can match only at the start, so this means "starts with". The two checks
  // after it place the first newline at the very end, which makes the output exactly one line.
  ASSERT_EQ(saida.rfind(prefixo, 0), 0u) << saida;
  EXPECT_EQ(saida.back(), '\n');
  EXPECT_EQ(saida.find('\n'), saida.size() - 1);
  // A character from a 64-letter alphabet carries 6 bits: 42 of them give 252 and 43 give 258, so
  // 43 is the shortest length that holds 256. The extra 1 taken off is the newline.
  EXPECT_GE(saida.size() - prefixo.size() - 1, 43u);  // at least 256 random bits

  // Every request makes a new code.
  EXPECT_NE(codigo("rita@x.example"), codigo("rita@x.example"));
}

TEST_F(RedefinicaoTeste, EmailDesconhecidoRespondeIgualSemLink) { EXPECT_EQ(pedir("ninguem@x.example"), ""); }

TEST_F(RedefinicaoTeste, LinkNaoSaiQuandoOServidorEscutaAlemDoLoopback) {
  ConfigIdentidade config;
  config.escuta_loopback = false;
  IdentidadeEmTeste publica(config);
  // The account must exist on this server. Otherwise the silence checked below could come from an
  // unknown address and not from escuta_loopback being false.
  ASSERT_EQ(publica.cliente().post_json("/v1/accounts:signUp", cadastro("p@x.example", "segredo1")).status,
            200);
  EXPECT_EQ(pedir("p@x.example", &publica), "");
}

TEST_F(RedefinicaoTeste, RecusasDoPedido) {
  const std::pair<json, std::string> casos[] = {
      {{{"email", "rita@x.example"}}, "MISSING_REQ_TYPE"},
      {{{"requestType", "VERIFY_EMAIL"}, {"email", "rita@x.example"}}, "INVALID_REQ_TYPE"},
      {{{"requestType", "PASSWORD_RESET"}}, "MISSING_EMAIL"},
      {{{"requestType", "PASSWORD_RESET"}, {"email", "sem-arroba"}}, "INVALID_EMAIL"},
  };
  for (const auto& [corpo, codigo_erro] : casos) {
    auto r = cliente_.post_json("/v1/accounts:sendOobCode", corpo);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.codigo_erro(), codigo_erro) << corpo;
  }
}

TEST_F(RedefinicaoTeste, PaginaAcessivelEmPortugues) {
  std::string c = codigo("rita@x.example");
  auto r = cliente_.get("/redefinir-senha?oobCode=" + c);
  ASSERT_EQ(r.status, 200);
  const std::string& html = r.bruto;
  for (const char* trecho :
       {"<html lang=\"pt-BR\">", "<meta charset=\"utf-8\">", "<title>Criar nova senha - Lumaris</title>",
        "<label for=\"novaSenha\">Nova senha</label>",
        "<input id=\"novaSenha\" name=\"novaSenha\" type=\"password\"",
        "<button type=\"submit\">Salvar nova senha</button>", "method=\"post\""})
    EXPECT_NE(html.find(trecho), std::string::npos) << trecho;
  EXPECT_NE(html.find("name=\"oobCode\" value=\"" + c + "\""), std::string::npos);
  EXPECT_EQ(r.cabecalhos.find("Content-Type")->second, "text/html; charset=utf-8");
  // The page's own address contains the code. no-referrer keeps the browser from passing that
  // address on to other pages, and no-store keeps the page with its code out of caches.
  EXPECT_EQ(r.cabecalhos.find("Referrer-Policy")->second, "no-referrer");
  EXPECT_EQ(r.cabecalhos.find("Cache-Control")->second, "no-store");
}

TEST_F(RedefinicaoTeste, NovaSenhaValeUmaVezEDerrubaAsSessoes) {
  std::string c = codigo("rita@x.example");
  // Five characters, one below the minimum. The refusal must not use up the code, since the same c
  // is sent again below and has to work, and the old password must stay in force until then.
  auto curta = enviar_senha(c, "12345");
  EXPECT_EQ(curta.status, 400);
  EXPECT_NE(curta.bruto.find("role=\"alert\">A senha precisa ter pelo menos 6 caracteres.</p>"),
            std::string::npos);
  EXPECT_NE(curta.bruto.find("value=\"" + c + "\""), std::string::npos);  // the form comes back to try again
  EXPECT_EQ(entrar("antiga1"), 200);

  auto ok = enviar_senha(c, "nova-senha");
  ASSERT_EQ(ok.status, 200) << ok.bruto;
  EXPECT_NE(ok.bruto.find("role=\"status\">Sua senha foi alterada."), std::string::npos);
  EXPECT_EQ(ok.bruto.find("<form"), std::string::npos);
  EXPECT_EQ(entrar("antiga1"), 400);
  EXPECT_EQ(entrar("nova-senha"), 200);
  auto renovacao =
      cliente_.post_form("/v1/token", {{"grant_type", "refresh_token"}, {"refresh_token", refresh_}});
  EXPECT_EQ(renovacao.codigo_erro(), "INVALID_REFRESH_TOKEN");

  // The code is spent.
  EXPECT_EQ(cliente_.get("/redefinir-senha?oobCode=" + c).status, 400);
  auto de_novo = enviar_senha(c, "terceira");
  EXPECT_EQ(de_novo.status, 400);
  EXPECT_NE(de_novo.bruto.find("não é válido ou já expirou"), std::string::npos);
  EXPECT_EQ(entrar("terceira"), 400);
}

// Whoever holds an ID token or a second link from before the reset is shut out by it too.
TEST_F(RedefinicaoTeste, RedefinirRevogaTokensEOutrosLinksAnteriores) {
  auto entrada = cliente_.post_json("/v1/accounts:signInWithPassword", cadastro("rita@x.example", "antiga1"));
  const std::string antigo = entrada.corpo["idToken"];
  // Verified once before the reset: a token already known must be shut out as well.
  EXPECT_TRUE(identidade_.servico().verificar_token(antigo));
  std::string outro = codigo("rita@x.example");
  std::string c = codigo("rita@x.example");
  // Token times count whole seconds. This step puts the reset in a later second than the iat of
  // antigo, so the token is clearly the older of the two.
  identidade_.relogio().avancar(std::chrono::seconds(1));
  ASSERT_EQ(enviar_senha(c, "nova-senha").status, 200);

  EXPECT_FALSE(identidade_.servico().verificar_token(antigo));
  auto atualizacao =
      cliente_.post_json("/v1/accounts:update", {{"idToken", antigo}, {"returnSecureToken", true}});
  EXPECT_EQ(atualizacao.codigo_erro(), "INVALID_ID_TOKEN");
  // A refresh token in this answer would let the holder of an old ID token open a new session
  // after the reset.
  EXPECT_FALSE(atualizacao.corpo.contains("refreshToken"));
  // This code is one second old and was never used, so the only reason to refuse it is that the
  // other code changed the password.
  EXPECT_EQ(enviar_senha(outro, "terceira").status, 400);
  EXPECT_EQ(entrar("terceira"), 400);

  // A sign-in after the reset works as before.
  auto nova = cliente_.post_json("/v1/accounts:signInWithPassword", cadastro("rita@x.example", "nova-senha"));
  ASSERT_EQ(nova.status, 200);
  EXPECT_TRUE(identidade_.servico().verificar_token(nova.corpo["idToken"].get<std::string>()));
}

TEST_F(RedefinicaoTeste, CodigoExpiraEmUmaHora) {
  std::string c = codigo("rita@x.example");
  // The limit itself is already too late: at 3599 seconds the page still opens, and at 3600 both
  // the page and the form post are refused.
  identidade_.relogio().avancar(std::chrono::seconds(3599));
  EXPECT_EQ(cliente_.get("/redefinir-senha?oobCode=" + c).status, 200);
  identidade_.relogio().avancar(std::chrono::seconds(1));
  EXPECT_EQ(cliente_.get("/redefinir-senha?oobCode=" + c).status, 400);
  EXPECT_EQ(enviar_senha(c, "nova-senha").status, 400);
  EXPECT_EQ(entrar("antiga1"), 200);

  // Expired codes do not pile up: the next request clears them away.
  codigo("rita@x.example");
  EXPECT_EQ(identidade_.banco().inteiro("SELECT count(*) FROM codigos_redefinicao"), 1);
}

TEST_F(RedefinicaoTeste, CodigosInvalidosNuncaVoltamNaPagina) {
  for (const std::string& c : {std::string(""), std::string("inexistente"),
                               std::string("<script>alert(1)</script>"), std::string("\"><img src=x>")}) {
    // Percent-encoding carries the quotes and angle brackets to the server as part of the value,
    // where they would otherwise break the request address. The page is then searched for the raw
    // markup, which must not come back.
    auto r = cliente_.get("/redefinir-senha?oobCode=" + httplib::detail::encode_query_param(c));
    EXPECT_EQ(r.status, 400) << c;
    EXPECT_NE(r.bruto.find("<html lang=\"pt-BR\">"), std::string::npos);
    EXPECT_EQ(r.bruto.find("<form"), std::string::npos);
    EXPECT_EQ(r.bruto.find("<script>"), std::string::npos);
    EXPECT_EQ(r.bruto.find("<img"), std::string::npos);
    EXPECT_EQ(enviar_senha(c, "nova-senha").status, 400);
  }
  // None of the posts in the loop may have changed the password.
  EXPECT_EQ(entrar("antiga1"), 200);
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
