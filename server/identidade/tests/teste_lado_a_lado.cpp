// The same requests to this server and to the Firebase Auth Emulator: status, error codes
// and reply members (names and JSON types) must agree.
//
// Known, intended differences, left out of the comparison and tested on our side alone:
// - the emulator has no e-mail enumeration protection (INVALID_PASSWORD / EMAIL_NOT_FOUND
//   where we answer INVALID_LOGIN_CREDENTIALS, and EMAIL_NOT_FOUND for a reset of an
//   unknown address, where we answer 200) and no sign-in limits;
// - it leaves `displayName` out of the sign-in reply (Firebase sends it, "" when unset); the
//   name is compared through the ID token's `name` claim instead;
// - its update reply carries a `passwordHash`, which we never hand out;
// - it accepts any API key.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "apoio.h"
#include "fixture_jwks.h"

namespace lumaris::servidor::teste_identidade {
namespace {

std::map<std::string, std::string> tipos_dos_membros(const json& objeto,
                                                     const std::set<std::string>& ignorar) {
  std::map<std::string, std::string> tipos;
  for (const auto& [nome, valor] : objeto.items())
    if (!ignorar.count(nome)) tipos[nome] = valor.type_name();
  return tipos;
}

struct Par {
  Resposta nosso, emulador;
};

class LadoALadoTeste : public ::testing::Test {
 protected:
  Par contas(const std::string& rota, const json& corpo, bool com_chave = true) {
    return {nosso_.post_json("/v1/accounts:" + rota, corpo, com_chave ? "?key=lumaris-local" : ""),
            emulador_.post_json("/v1/accounts:" + rota, corpo, com_chave ? "?key=demo-chave" : "")};
  }
  Par renovar(const std::string& nosso_refresh, const std::string& refresh_emulador) {
    auto campos = [](const std::string& r) {
      return httplib::Params{{"grant_type", "refresh_token"}, {"refresh_token", r}};
    };
    return {nosso_.post_form("/v1/token", campos(nosso_refresh)),
            emulador_token_.post_form("/v1/token", campos(refresh_emulador), "?key=demo-chave")};
  }
  static void comparar(const Par& par, const std::set<std::string>& ignorar = {}) {
    ASSERT_EQ(par.nosso.status, par.emulador.status) << par.nosso.bruto << "\n" << par.emulador.bruto;
    if (par.nosso.status != 200) {
      EXPECT_EQ(par.nosso.codigo_erro(), par.emulador.codigo_erro());
      for (const auto* r : {&par.nosso, &par.emulador}) {
        const json& erro = r->corpo["error"];
        EXPECT_EQ(erro["code"], r->status);
        EXPECT_TRUE(erro["message"].is_string());
        ASSERT_TRUE(erro["errors"].is_array());
        EXPECT_TRUE(erro["errors"][0]["message"].is_string());
      }
      return;
    }
    EXPECT_EQ(tipos_dos_membros(par.nosso.corpo, ignorar), tipos_dos_membros(par.emulador.corpo, ignorar));
  }
  std::string email(const std::string& nome) { return nome + "-" + sufixo_ + "@lado.example"; }

  IdentidadeEmTeste identidade_;
  Cliente nosso_ = identidade_.cliente();
  std::string url_emulador_ = lumaris::teste::url_emulador();
  Cliente emulador_{url_emulador_, "/identitytoolkit.googleapis.com"};
  Cliente emulador_token_{url_emulador_, "/securetoken.googleapis.com"};
  // The emulator is shared with other suites: unique addresses instead of wiping it.
  std::string sufixo_ = sha256_hex(token_aleatorio()).substr(0, 12);
};

TEST_F(LadoALadoTeste, FluxoDeContaRespondeComOsMesmosMembros) {
  const std::string ana = email("Ana");
  auto cadastro_par = contas("signUp", cadastro(ana, "segredo1"));
  comparar(cadastro_par);
  EXPECT_EQ(cadastro_par.nosso.corpo["email"], cadastro_par.emulador.corpo["email"]);  // both lower-cased
  EXPECT_EQ(cadastro_par.nosso.corpo["expiresIn"], cadastro_par.emulador.corpo["expiresIn"]);
  comparar(contas("signUp", cadastro(ana, "outra123")));

  comparar(contas("signInWithPassword", cadastro(ana, "segredo1")), {"displayName"});

  auto atualizar = [](const Resposta& r) {
    return json{
        {"idToken", r.corpo["idToken"]}, {"displayName", "Ana Conceição"}, {"returnSecureToken", false}};
  };
  auto entrada = contas("signInWithPassword", cadastro(ana, "segredo1"));
  Par atualizacao{nosso_.post_json("/v1/accounts:update", atualizar(entrada.nosso)),
                  emulador_.post_json("/v1/accounts:update", atualizar(entrada.emulador), "?key=demo-chave")};
  comparar(atualizacao, {"passwordHash"});
  EXPECT_EQ(atualizacao.nosso.corpo["displayName"], atualizacao.emulador.corpo["displayName"]);
  EXPECT_EQ(tipos_dos_membros(atualizacao.nosso.corpo["providerUserInfo"][0], {}),
            tipos_dos_membros(atualizacao.emulador.corpo["providerUserInfo"][0], {}));

  auto com_nome = contas("signInWithPassword", cadastro(ana, "segredo1"));
  comparar(com_nome, {"displayName"});
  EXPECT_EQ(com_nome.nosso.corpo["displayName"], "Ana Conceição");

  // The ID tokens carry the same claims, with the same types.
  json nossa_carga = carga_jwt(com_nome.nosso.corpo["idToken"]);
  json carga_emulador = carga_jwt(com_nome.emulador.corpo["idToken"]);
  EXPECT_EQ(tipos_dos_membros(nossa_carga, {}), tipos_dos_membros(carga_emulador, {}));
  EXPECT_EQ(tipos_dos_membros(nossa_carga["firebase"], {}),
            tipos_dos_membros(carga_emulador["firebase"], {}));
  EXPECT_EQ(nossa_carga["name"], "Ana Conceição");
  EXPECT_EQ(carga_emulador["name"], "Ana Conceição");
  EXPECT_EQ(nossa_carga["exp"].get<std::int64_t>() - nossa_carga["iat"].get<std::int64_t>(),
            carga_emulador["exp"].get<std::int64_t>() - carga_emulador["iat"].get<std::int64_t>());

  auto renovacao = renovar(com_nome.nosso.corpo["refreshToken"], com_nome.emulador.corpo["refreshToken"]);
  comparar(renovacao);
  EXPECT_EQ(renovacao.nosso.corpo["expires_in"], renovacao.emulador.corpo["expires_in"]);
  EXPECT_EQ(renovacao.nosso.corpo["token_type"], renovacao.emulador.corpo["token_type"]);

  testing::internal::CaptureStdout();
  auto reset = contas("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", ana}});
  testing::internal::GetCapturedStdout();
  comparar(reset);
}

TEST_F(LadoALadoTeste, RecusasTemOsMesmosCodigos) {
  const std::string bia = email("bia");
  ASSERT_EQ(contas("signUp", cadastro(bia, "segredo1")).nosso.status, 200);
  struct Caso {
    const char* rota;
    json corpo;
  };
  const Caso casos[] = {
      {"signUp", cadastro("sem-arroba", "segredo1")},
      {"signUp", cadastro(email("c"), "12345")},
      {"signUp", {{"email", email("c")}}},
      {"signUp", {{"password", "segredo1"}}},
      {"signUp", cadastro("", "segredo1")},
      {"signInWithPassword", {{"password", "segredo1"}}},
      {"signInWithPassword", {{"email", bia}}},
      {"signInWithPassword", cadastro("sem-arroba", "segredo1")},
      {"update", {{"idToken", "lixo"}, {"displayName", "X"}}},
      {"sendOobCode", {{"requestType", "PASSWORD_RESET"}}},
      {"sendOobCode", {{"email", bia}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.rota) + " " + c.corpo.dump());
    comparar(contas(c.rota, c.corpo));
  }
  auto fraca = contas("signUp", cadastro(email("d"), "123"));
  EXPECT_EQ(fraca.nosso.corpo["error"]["message"], fraca.emulador.corpo["error"]["message"]);

  comparar(renovar("inexistente", "inexistente"));
  Par sem_refresh{
      nosso_.post_form("/v1/token", {{"grant_type", "refresh_token"}}),
      emulador_token_.post_form("/v1/token", {{"grant_type", "refresh_token"}}, "?key=demo-chave")};
  comparar(sem_refresh);

  auto sem_chave = contas("signUp", cadastro(email("e"), "segredo1"), false);
  comparar(sem_chave);
  EXPECT_EQ(sem_chave.nosso.corpo["error"]["message"], sem_chave.emulador.corpo["error"]["message"]);
  EXPECT_EQ(sem_chave.nosso.corpo["error"]["status"], sem_chave.emulador.corpo["error"]["status"]);

  Par json_ruim{nosso_.post_bruto("/v1/accounts:signUp", "{oi", "application/json"),
                emulador_.post_bruto("/v1/accounts:signUp", "{oi", "application/json", "?key=demo-chave")};
  ASSERT_EQ(json_ruim.nosso.status, json_ruim.emulador.status);
  EXPECT_EQ(json_ruim.nosso.corpo["error"]["status"], json_ruim.emulador.corpo["error"]["status"]);
  EXPECT_EQ(json_ruim.emulador.corpo["error"]["message"].get<std::string>().rfind(
                "Invalid JSON payload received.", 0),
            0u);

  // Wrong passwords and unknown addresses: refused on both sides, with our own single code.
  for (const auto& corpo : {cadastro(bia, "errada"), cadastro(email("ninguem"), "errada")}) {
    auto par = contas("signInWithPassword", corpo);
    EXPECT_EQ(par.nosso.status, 400);
    EXPECT_EQ(par.emulador.status, 400);
    EXPECT_EQ(par.nosso.codigo_erro(), "INVALID_LOGIN_CREDENTIALS");
  }
}

TEST_F(LadoALadoTeste, TokenDoEmuladorAceitoNaFonteEmulador) {
  auto r = emulador_.post_json("/v1/accounts:signUp", cadastro(email("eva"), "segredo1"), "?key=demo-chave");
  ASSERT_EQ(r.status, 200) << r.bruto;
  ConfigIdentidade config;
  config.fonte_tokens = "emulador";
  config.projeto_id = "demo-lumaris";
  lumaris::teste::PastaTemporaria pasta;
  config.pasta_dados = pasta.caminho();
  ServicoIdentidade servico(config);
  auto usuario = servico.verificar_token(r.corpo["idToken"].get<std::string>());
  ASSERT_TRUE(usuario);
  EXPECT_EQ(usuario->uid, r.corpo["localId"]);
  EXPECT_EQ(usuario->email, r.corpo["email"]);

  // The same token is no good where this server signs its own.
  BancoEmTeste banco(pasta.caminho());
  ServicoIdentidade proprio([&] {
    ConfigIdentidade c;
    c.projeto_id = "demo-lumaris";
    c.pasta_dados = pasta.caminho();
    c.postgres = banco.pool();
    return c;
  }());
  EXPECT_FALSE(proprio.verificar_token(r.corpo["idToken"].get<std::string>()));
}

// Google sign-in: the emulator takes unsigned Google ID tokens, ours one signed by the key set
// the test publishes; the replies must have the same shape for a new and a known account.
TEST(LadoALadoGoogleTeste, EntradaComGoogleRespondeComOsMesmosMembros) {
  const std::string cliente = "cliente.apps.googleusercontent.com";
  identidade::ChaveAssinatura chave = identidade::ChaveAssinatura::gerar();
  FixtureJwks fixture;
  fixture.publicar("g1", chave);
  ConfigIdentidade config;
  config.clientes_google = {cliente};
  config.url_chaves_google = fixture.url();
  IdentidadeEmTeste identidade(config);
  Cliente nosso = identidade.cliente();
  Cliente emulador(lumaris::teste::url_emulador(), "/identitytoolkit.googleapis.com");

  const std::string sufixo = sha256_hex(token_aleatorio()).substr(0, 12);
  json carga = claims_google(cliente, "sub-" + sufixo, "google-" + sufixo + "@gmail.example",
                             identidade.relogio().agora_s());
  auto pedido = [](const std::string& id_token) {
    return json{{"postBody", "id_token=" + id_token + "&providerId=google.com"},
                {"requestUri", "http://localhost"},
                {"returnIdpCredential", true},
                {"returnSecureToken", true}};
  };
  const std::string assinado = assinar_rs256({{"alg", "RS256"}, {"kid", "g1"}}, carga, chave);
  const std::string sem_assinatura = juntar({{"alg", "none"}}, carga) + ".";
  // Members only the emulator sends: its fake OAuth access token, an empty context and the
  // user info it makes up from the claims.
  const std::set<std::string> so_do_emulador = {"oauthAccessToken", "context", "rawUserInfo"};
  for (bool nova : {true, false}) {
    SCOPED_TRACE(nova ? "conta nova" : "conta conhecida");
    auto nossa = nosso.post_json("/v1/accounts:signInWithIdp", pedido(assinado));
    auto dele = emulador.post_json("/v1/accounts:signInWithIdp", pedido(sem_assinatura), "?key=demo-chave");
    ASSERT_EQ(nossa.status, 200) << nossa.bruto;
    ASSERT_EQ(dele.status, 200) << dele.bruto;
    // The emulator leaves isNewUser out for a known account; Firebase's reference gives it as
    // a boolean, which we always send.
    std::set<std::string> ignorar = so_do_emulador;
    if (!nova) ignorar.insert("isNewUser");
    EXPECT_EQ(tipos_dos_membros(nossa.corpo, ignorar), tipos_dos_membros(dele.corpo, ignorar));
    for (const char* membro : {"providerId", "federatedId", "email", "emailVerified", "displayName",
                               "firstName", "lastName", "fullName", "expiresIn"})
      EXPECT_EQ(nossa.corpo[membro], dele.corpo[membro]) << membro;
    if (nova) {
      EXPECT_EQ(nossa.corpo["isNewUser"], dele.corpo["isNewUser"]);
    }
    EXPECT_EQ(carga_jwt(nossa.corpo["idToken"])["firebase"]["sign_in_provider"],
              carga_jwt(dele.corpo["idToken"])["firebase"]["sign_in_provider"]);
    EXPECT_EQ(carga_jwt(nossa.corpo["idToken"])["firebase"]["identities"]["google.com"],
              carga_jwt(dele.corpo["idToken"])["firebase"]["identities"]["google.com"]);
  }

  // A Google token without a subject is refused alike.
  json sem_sub = carga;
  sem_sub.erase("sub");
  auto nossa = nosso.post_json("/v1/accounts:signInWithIdp",
                               pedido(assinar_rs256({{"alg", "RS256"}, {"kid", "g1"}}, sem_sub, chave)));
  auto dele = emulador.post_json("/v1/accounts:signInWithIdp",
                                 pedido(juntar({{"alg", "none"}}, sem_sub) + "."), "?key=demo-chave");
  EXPECT_EQ(nossa.status, dele.status);
  EXPECT_EQ(nossa.codigo_erro(), dele.codigo_erro());
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
