// signInWithIdp with Google ID tokens signed by a key set the test publishes on loopback.
#include <gtest/gtest.h>

#include "fixture_jwks.h"
#include "identidade/jwt.h"

namespace lumaris::servidor::teste_identidade {
namespace {

using identidade::ChaveAssinatura;

// The audience for which the tests issue their tokens.
const std::string CLIENTE = "cliente-lumaris.apps.googleusercontent.com";
// The kid must match the one under which the fixture publishes chave_, or the server could not
// find the key for the signature.
const json CABECALHO = {{"alg", "RS256"}, {"kid", "g1"}, {"typ", "JWT"}};

// With an empty client list Google sign-in is off, as the last test shows.
ConfigIdentidade config_google(const std::string& url_chaves, std::vector<std::string> clientes) {
  ConfigIdentidade config;
  config.clientes_google = std::move(clientes);
  config.url_chaves_google = url_chaves;
  return config;
}

// Plays Google's part as well as the client's: it holds the private key, publishes the public half
// in fixture_, and signs tokens that identidade_ checks against that key set.
class GoogleTeste : public ::testing::Test {
 protected:
  GoogleTeste() { fixture_.publicar("g1", chave_); }

  // Claims are dated by the server's test clock, because that is the clock their times are judged
  // by.
  std::int64_t agora() { return identidade_.relogio().agora_s(); }
  json claims(const std::string& sub = "sub-ana", const std::string& email = "Ana.Souza@Gmail.example") {
    return claims_google(CLIENTE, sub, email, agora());
  }
  // The signature is valid whatever the claims or header say, so a refused token is refused for
  // its content.
  std::string token(const json& carga, const json& cabecalho = CABECALHO) {
    return assinar_rs256(cabecalho, carga, chave_);
  }
  // post_body is itself a form-encoded string, carried as one member of the JSON request.
  json pedido(const std::string& post_body) {
    return {{"postBody", post_body},
            {"requestUri", "http://localhost"},
            {"returnIdpCredential", true},
            {"returnSecureToken", true}};
  }
  // extra is appended to the form as it stands, so it must begin with "&", as in
  // "&nonce=nonce-cru". The token needs no escaping, as a JWT consists of base64url characters and
  // dots.
  Resposta entrar(const std::string& id_token, const std::string& extra = "") {
    return cliente_.post_json("/v1/accounts:signInWithIdp",
                              pedido("id_token=" + id_token + "&providerId=google.com" + extra));
  }
  Resposta entrar_com_senha(const std::string& email, const std::string& senha) {
    return cliente_.post_json("/v1/accounts:signInWithPassword", cadastro(email, senha));
  }
  Resposta renovar(const std::string& refresh) {
    return cliente_.post_form("/v1/token", {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  }

  ChaveAssinatura chave_ = ChaveAssinatura::gerar();
  FixtureJwks fixture_;
  // Declared after fixture_, whose address it needs. CLIENTE is second in the list, so a server
  // that compared the audience with only the first entry would refuse the tests' tokens.
  IdentidadeEmTeste identidade_{config_google(fixture_.url(), {"outro.apps.googleusercontent.com", CLIENTE})};
  Cliente cliente_ = identidade_.cliente();
};

// The Google subject is what identifies the account; address and name are copied from the token on
// the first sign-in and not followed afterwards.
TEST_F(GoogleTeste, PrimeiraEntradaCriaAContaEAsSeguintesAReencontram) {
  const std::string id_token = token(claims());
  auto primeira = entrar(id_token);
  ASSERT_EQ(primeira.status, 200) << primeira.bruto;
  const json& r = primeira.corpo;
  EXPECT_EQ(r["isNewUser"], true);
  EXPECT_EQ(r["providerId"], "google.com");
  EXPECT_EQ(r["federatedId"], "https://accounts.google.com/sub-ana");
  EXPECT_EQ(r["email"], "ana.souza@gmail.example");
  EXPECT_EQ(r["emailVerified"], true);
  EXPECT_EQ(r["displayName"], "Ana Souza");
  EXPECT_EQ(r["firstName"], "Ana");
  EXPECT_EQ(r["expiresIn"], "3600");
  EXPECT_EQ(r["oauthIdToken"], id_token);
  const std::string uid = r["localId"];
  ASSERT_FALSE(uid.empty());

  // The tokens are this server's own, as after a password sign-in.
  auto usuario = identidade_.servico().verificar_token(r["idToken"].get<std::string>());
  ASSERT_TRUE(usuario);
  EXPECT_EQ(usuario->uid, uid);
  EXPECT_EQ(usuario->nome, "Ana Souza");
  json carga = carga_jwt(r["idToken"]);
  EXPECT_EQ(carga["firebase"]["sign_in_provider"], "google.com");
  EXPECT_EQ(carga["firebase"]["identities"]["google.com"], json::array({"sub-ana"}));
  auto renovacao = renovar(r["refreshToken"]);
  ASSERT_EQ(renovacao.status, 200) << renovacao.bruto;
  EXPECT_EQ(renovacao.corpo["user_id"], uid);

  // Found again by the Google subject, whatever the token now says about the address.
  json depois = claims("sub-ana", "novo-endereco@gmail.example");
  depois["name"] = "Ana S.";
  auto segunda = entrar(token(depois));
  ASSERT_EQ(segunda.status, 200) << segunda.bruto;
  EXPECT_EQ(segunda.corpo["isNewUser"], false);
  EXPECT_EQ(segunda.corpo["localId"], uid);
  // The second token says "Ana S.", but the stored name stays.
  EXPECT_EQ(segunda.corpo["displayName"], "Ana Souza");
  // Each sign-in opens a session of its own, with its own refresh token.
  EXPECT_NE(segunda.corpo["refreshToken"], r["refreshToken"]);

  // No password was ever set: the account cannot be entered with one.
  EXPECT_EQ(entrar_com_senha("ana.souza@gmail.example", "").codigo_erro(), "MISSING_PASSWORD");
  // The same code as for a wrong password, so the answer does not reveal that the account has
  // none.
  EXPECT_EQ(entrar_com_senha("ana.souza@gmail.example", "qualquer1").codigo_erro(),
            "INVALID_LOGIN_CREDENTIALS");
}

// The same Google identity tries three times: unverified and not linked, verified, then unverified
// but already linked.
TEST_F(GoogleTeste, ContaDeSenhaComOMesmoEmailSoEJuntadaComEmailVerificado) {
  const std::string email = "bia@escola.example";
  auto conta = cliente_.post_json("/v1/accounts:signUp", cadastro(email, "segredo1"));
  ASSERT_EQ(conta.status, 200) << conta.bruto;
  const std::string uid = conta.corpo["localId"];

  json nao_verificado = claims("sub-bia", email);
  nao_verificado["email_verified"] = false;
  auto recusada = entrar(token(nao_verificado));
  // The refusal to join is a 200 with needConfirmation and no tokens, so a client cannot go by the
  // status alone.
  ASSERT_EQ(recusada.status, 200) << recusada.bruto;
  EXPECT_EQ(recusada.corpo["needConfirmation"], true);
  EXPECT_FALSE(recusada.corpo.contains("idToken"));
  EXPECT_FALSE(recusada.corpo.contains("localId"));
  // The unverified attempt must leave the account as it was, password included.
  EXPECT_EQ(entrar_com_senha(email, "segredo1").status, 200);

  // Google vouches for the address: its owner gets the account, and whoever set the password
  // (which nobody verified) loses it and every session.
  auto juntada = entrar(token(claims("sub-bia", email)));
  ASSERT_EQ(juntada.status, 200) << juntada.bruto;
  EXPECT_EQ(juntada.corpo["localId"], uid);
  EXPECT_EQ(juntada.corpo["isNewUser"], false);
  // The sign-up gave no name, so joining fills it in from the token.
  EXPECT_EQ(juntada.corpo["displayName"], "Ana Souza");
  EXPECT_EQ(entrar_com_senha(email, "segredo1").codigo_erro(), "INVALID_LOGIN_CREDENTIALS");
  EXPECT_EQ(renovar(conta.corpo["refreshToken"]).codigo_erro(), "INVALID_REFRESH_TOKEN");
  // The old sessions are dropped and the new one survives, so the revocation must not reach the
  // token issued by this same sign-in.
  EXPECT_EQ(renovar(juntada.corpo["refreshToken"]).status, 200);
  EXPECT_EQ(entrar(token(nao_verificado)).corpo["localId"], uid);  // linked now, by subject
}

// Most rows start from good claims or a good header and spoil one thing, so that each check is
// exercised apart from the others.
TEST_F(GoogleTeste, TokensForjadosOuForaDaRegraSaoRecusados) {
  ChaveAssinatura outra = ChaveAssinatura::gerar();
  // Publishes the fixture's own key again under another kid, marked for encryption. A token naming
  // that kid has a correct signature, so only the declared use can refuse it.
  fixture_.publicar_bruto([&] {
    json cifrar = jwk("cifrar", chave_);
    cifrar["use"] = "enc";
    return cifrar;
  }());
  auto com = [&](const char* claim, json valor) {
    json c = claims();
    c[claim] = std::move(valor);
    return c;
  };
  auto sem = [&](const char* claim) {
    json c = claims();
    c.erase(claim);
    return c;
  };
  const std::string valido = token(claims());
  // Puts a new header and payload in front of the old signature; the substr from the last dot
  // keeps that dot, so the three parts are joined as usual.
  const std::string carga_trocada =
      juntar(CABECALHO, com("sub", "sub-de-outra-pessoa")) + valido.substr(valido.rfind('.'));
  struct Caso {
    const char* nome;
    std::string id_token;
  };
  // The time rows sit on the edge of the tolerance: an exp exactly that many seconds ago is
  // already refused, and an iat one second beyond it is too far ahead. The token with alg none
  // ends in a dot, leaving its signature part empty.
  const Caso casos[] = {
      {"assinado por outra chave", assinar_rs256(CABECALHO, claims(), outra)},
      {"carga trocada depois de assinada", carga_trocada},
      {"alg none", juntar({{"alg", "none"}, {"kid", "g1"}}, claims()) + "."},
      {"HS256 com a chave pública como segredo",
       assinar_hs256({{"alg", "HS256"}, {"kid", "g1"}}, claims(), chave_.jwk_publica().first)},
      {"kid desconhecido", token(claims(), {{"alg", "RS256"}, {"kid", "g9"}})},
      {"sem kid", token(claims(), {{"alg", "RS256"}})},
      {"chave publicada para cifrar", token(claims(), {{"alg", "RS256"}, {"kid", "cifrar"}})},
      {"aud de outro cliente", token(com("aud", "intruso.apps.googleusercontent.com"))},
      {"sem aud", token(sem("aud"))},
      {"iss do Firebase", token(com("iss", "https://securetoken.google.com/lumaris-local"))},
      {"iss parecido", token(com("iss", "https://accounts.google.com.example"))},
      {"expirado além da tolerância", token(com("exp", agora() - identidade::kToleranciaRelogioS))},
      {"iat no futuro", token(com("iat", agora() + identidade::kToleranciaRelogioS + 1))},
      {"sem exp", token(sem("exp"))},
      {"sem sub", token(sem("sub"))},
      {"sub vazio", token(com("sub", ""))},
      {"não é um JWT", "lixo"},
  };
  for (const auto& caso : casos) {
    // Adds the row's name to any failure, as the code under test gives all of them the same error.
    SCOPED_TRACE(caso.nome);
    auto r = entrar(caso.id_token);
    EXPECT_EQ(r.status, 400) << r.bruto;
    EXPECT_EQ(r.codigo_erro(), "INVALID_IDP_RESPONSE");
  }
  // Made-up key ids did not turn into one fetch each.
  EXPECT_EQ(fixture_.buscas(), 1);
  // None of them created an account, and a small clock difference is tolerated.
  auto r = entrar(token(com("exp", agora() - identidade::kToleranciaRelogioS + 5)));
  // Expired, but five seconds inside the tolerance. isNewUser also shows that no refused token
  // with this subject left an account behind.
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["isNewUser"], true);
}

TEST_F(GoogleTeste, PedidosRecusadosComOsCodigosDoFirebase) {
  const std::string valido = token(claims());
  json com_nonce = claims("sub-nonce", "nonce@gmail.example");
  // The token carries the SHA-256 of the nonce in hex, while the request carries the raw value;
  // the server has to hash the one to compare it with the other.
  com_nonce["nonce"] = sha256_hex("nonce-cru");
  json sem_email = claims("sub-sem-email");
  sem_email.erase("email");
  struct Caso {
    const char* nome;
    json corpo;
    std::string codigo;
  };
  // Apart from the stated defect the requests are acceptable, and the tokens are properly signed,
  // so the codes tell problems of the request from problems of the token.
  const Caso casos[] = {
      {"sem requestUri",
       {{"postBody", "id_token=" + valido + "&providerId=google.com"}},
       "MISSING_REQUEST_URI"},
      {"outro provedor", pedido("id_token=" + valido + "&providerId=facebook.com"), "OPERATION_NOT_ALLOWED"},
      {"sem providerId", pedido("id_token=" + valido), "INVALID_CREDENTIAL_OR_PROVIDER_ID"},
      {"sem id_token", pedido("access_token=abc&providerId=google.com"), "INVALID_IDP_RESPONSE"},
      {"nonce ausente", pedido("id_token=" + token(com_nonce) + "&providerId=google.com"),
       "MISSING_OR_INVALID_NONCE"},
      {"nonce errado", pedido("id_token=" + token(com_nonce) + "&providerId=google.com&nonce=outro"),
       "MISSING_OR_INVALID_NONCE"},
      {"token sem e-mail", pedido("id_token=" + token(sem_email) + "&providerId=google.com"),
       "INVALID_IDP_RESPONSE"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto r = cliente_.post_json("/v1/accounts:signInWithIdp", caso.corpo);
    EXPECT_EQ(r.status, 400) << r.bruto;
    EXPECT_EQ(r.codigo_erro(), caso.codigo);
  }
  // This body also lacks providerId, but the answer is about the key, which is checked first.
  auto sem_chave =
      cliente_.post_json("/v1/accounts:signInWithIdp", pedido("id_token=" + valido), "?key=errada");
  EXPECT_EQ(sem_chave.status, 400);
  EXPECT_EQ(sem_chave.corpo["error"]["message"], "API key not valid. Please pass a valid API key.");

  // The token refused twice above is accepted once the raw nonce comes with it, so the nonce alone
  // was the reason.
  EXPECT_EQ(entrar(token(com_nonce), "&nonce=nonce-cru").status, 200);
}

TEST(GoogleNaoConfiguradoTeste, SemClientesAceitosTudoERecusado) {
  ChaveAssinatura chave = ChaveAssinatura::gerar();
  FixtureJwks fixture;
  fixture.publicar("g1", chave);
  IdentidadeEmTeste identidade(config_google(fixture.url(), {}));
  // The token would be good on a server that accepted CLIENTE; only the empty list stands against
  // it.
  json carga = claims_google(CLIENTE, "sub", "a@gmail.example", identidade.relogio().agora_s());
  auto r = identidade.cliente().post_json(
      "/v1/accounts:signInWithIdp",
      {{"postBody", "id_token=" + assinar_rs256(CABECALHO, carga, chave) + "&providerId=google.com"},
       {"requestUri", "http://localhost"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.codigo_erro(), "INVALID_IDP_RESPONSE");
  // The code is the general one, so the message has to name the setting that the operator must
  // fill in.
  EXPECT_NE(r.corpo["error"]["message"].get<std::string>().find("GOOGLE_CLIENT_IDS"), std::string::npos);
  // The refusal comes before the key set is fetched, so a server without Google sign-in makes no
  // outside request for it.
  EXPECT_EQ(fixture.buscas(), 0);
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
