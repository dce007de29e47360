// The account endpoints over HTTP: sign-up, sign-in, profile update, refresh, and their refusals.
#include <gtest/gtest.h>

#include <set>

#include "apoio.h"
#include "comum/banco_dados.h"
#include "identidade/armazenamento.h"

namespace lumaris::servidor::teste_identidade {
namespace {

// GoogleTest builds a new fixture object for each test, so a test starts with its own server and
// client. The helpers hand back the whole Resposta instead of asserting on it, which lets the same
// call serve for successes and refusals.
class ContasTeste : public ::testing::Test {
 protected:
  // The default password has eight characters, above the minimum of six, so tests that are not
  // about passwords can leave it out.
  Resposta cadastrar(const std::string& email, const std::string& senha = "segredo1") {
    return cliente_.post_json("/v1/accounts:signUp", cadastro(email, senha));
  }
  Resposta entrar(const std::string& email, const std::string& senha = "segredo1") {
    return cliente_.post_json("/v1/accounts:signInWithPassword", cadastro(email, senha));
  }
  // Sent as a form. The same route also takes the two fields as JSON, which the renewal test
  // checks at its end.
  Resposta renovar(const std::string& refresh) {
    return cliente_.post_form("/v1/token", {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  }

  // Must stay declared before cliente_: members are initialised in declaration order, and cliente_
  // is obtained from this object.
  IdentidadeEmTeste identidade_;
  Cliente cliente_ = identidade_.cliente();
};

// Follows one account from sign-up through token verification to a second sign-in, holding on to
// the uid so that each later step can be tied to the same account.
TEST_F(ContasTeste, CadastroDaTokensValidosEGuardaEmailEmMinusculas) {
  auto r = cadastrar("Ana.Souza@Escola.EXAMPLE");
  // An ASSERT, since the lines below read members of a success body; on a refusal the test stops
  // here and prints the raw answer.
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["email"], "ana.souza@escola.example");
  EXPECT_EQ(r.corpo["expiresIn"], "3600");  // text, as Firebase sends it
  EXPECT_EQ(r.corpo["kind"], "identitytoolkit#SignupNewUserResponse");
  std::string uid = r.corpo["localId"];
  EXPECT_EQ(uid.size(), 28u);
  EXPECT_EQ(uid.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_GE(r.corpo["refreshToken"].get<std::string>().size(), 43u);

  // Asks the service directly instead of going over HTTP, so the token just issued is checked by
  // the code that accepts tokens, and its uid is compared with the one in the answer.
  auto usuario = identidade_.servico().verificar_token(r.corpo["idToken"].get<std::string>());
  ASSERT_TRUE(usuario);
  EXPECT_EQ(usuario->uid, uid);
  EXPECT_EQ(usuario->email, "ana.souza@escola.example");
  // An account created without a name has an empty name, not a missing one; the sign-in answer
  // below shows the same.
  EXPECT_EQ(usuario->nome, "");

  // The same address in other letter case is the same account.
  EXPECT_EQ(cadastrar("ANA.SOUZA@escola.example").codigo_erro(), "EMAIL_EXISTS");
  // Sign-in has to fold letter case as sign-up does, otherwise this spelling would not find the
  // address stored in lower case.
  auto entrada = entrar("ana.souza@ESCOLA.example");
  ASSERT_EQ(entrada.status, 200) << entrada.bruto;
  EXPECT_EQ(entrada.corpo["localId"], uid);
  EXPECT_EQ(entrada.corpo["registered"], true);
  EXPECT_EQ(entrada.corpo["displayName"], "");
}

// The account created first gives two rows something to hit: EMAIL_EXISTS needs a taken address,
// and the wrong-password row needs a real account.
TEST_F(ContasTeste, RecusasDoCadastroEDaEntrada) {
  ASSERT_EQ(cadastrar("ja@existe.example").status, 200);
  struct Caso {
    // Only the part after "/v1/accounts:"; the loop puts the prefix in front.
    const char* rota;
    json corpo;
    std::string mensagem;
  };
  const Caso casos[] = {
      {"signUp", cadastro("ja@existe.example", "outra123"), "EMAIL_EXISTS"},
      {"signUp", cadastro("sem-arroba", "segredo1"), "INVALID_EMAIL"},
      {"signUp", cadastro("dois@@x.example", "segredo1"), "INVALID_EMAIL"},
      {"signUp", cadastro("com espaco@x.example", "segredo1"), "INVALID_EMAIL"},
      {"signUp", cadastro("a@x.example", "12345"),
       "WEAK_PASSWORD : Password should be at least 6 characters"},
      // Six bytes but five characters is still too short.
      {"signUp", cadastro("a@x.example", "1234\xc3\xa9"),
       "WEAK_PASSWORD : Password should be at least 6 characters"},
      {"signUp", {{"email", "a@x.example"}}, "MISSING_PASSWORD"},
      {"signUp", cadastro("a@x.example", ""), "MISSING_PASSWORD"},
      {"signUp", {{"password", "segredo1"}}, "MISSING_EMAIL"},
      {"signUp", cadastro("", "segredo1"), "MISSING_EMAIL"},
      {"signInWithPassword", {{"password", "segredo1"}}, "MISSING_EMAIL"},
      {"signInWithPassword", {{"email", "ja@existe.example"}}, "MISSING_PASSWORD"},
      {"signInWithPassword", cadastro("sem-arroba", "segredo1"), "INVALID_EMAIL"},
      {"signInWithPassword", cadastro("ja@existe.example", "errada"), "INVALID_LOGIN_CREDENTIALS"},
  };
  for (const auto& c : casos) {
    auto r = cliente_.post_json(std::string("/v1/accounts:") + c.rota, c.corpo);
    EXPECT_EQ(r.status, 400) << c.rota << " " << c.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], 400);
    EXPECT_EQ(r.corpo["error"]["message"], c.mensagem) << c.rota << " " << c.corpo;
    // The message appears twice in the error body, at the top and in the first entry of the errors
    // list, and both must agree.
    EXPECT_EQ(r.corpo["error"]["errors"][0]["message"], c.mensagem);
  }
}

// Two layers of refusal: first bodies that are not a JSON object at all, then objects in which one
// member has the wrong type.
TEST_F(ContasTeste, CorposMalFormadosSaoRecusados) {
  const std::string json_invalido = "Invalid JSON payload received.";
  for (const char* rota : {"signUp", "signInWithPassword", "update", "sendOobCode"}) {
    // "[1,2]" and "\"texto\"" are valid JSON but not objects. They get the same message as broken
    // text and as an empty body, so parsing alone is not enough for a body to be accepted.
    for (const char* corpo : {"não é json", "[1,2]", "", "\"texto\""}) {
      auto r = cliente_.post_bruto(std::string("/v1/accounts:") + rota, corpo, "application/json");
      EXPECT_EQ(r.status, 400) << rota << " " << corpo;
      EXPECT_EQ(r.corpo["error"]["message"], json_invalido) << rota << " " << corpo;
      EXPECT_EQ(r.corpo["error"]["status"], "INVALID_ARGUMENT");
    }
  }
  struct Caso {
    const char* rota;
    json corpo;
    // The member the error message must name, which is the one holding something other than a
    // string.
    const char* membro;
  };
  // In the second update row the idToken "x" is no valid token either, yet the answer must be
  // about displayName: types are checked before the token is looked at.
  const Caso casos[] = {
      {"signUp", {{"email", 5}, {"password", "segredo1"}}, "email"},
      {"signInWithPassword", {{"email", "a@x.example"}, {"password", json::array({"x"})}}, "password"},
      {"update", {{"idToken", true}}, "idToken"},
      {"update", {{"idToken", "x"}, {"displayName", 3}}, "displayName"},
      {"sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", json::object()}}, "email"},
  };
  for (const auto& c : casos) {
    auto r = cliente_.post_json(std::string("/v1/accounts:") + c.rota, c.corpo);
    EXPECT_EQ(r.status, 400);
    // For the member email the whole text is "Invalid JSON payload received. Invalid value at
    // 'email' (TYPE_STRING)".
    EXPECT_EQ(r.corpo["error"]["message"],
              json_invalido + " Invalid value at '" + c.membro + "' (TYPE_STRING)")
        << c.rota << " " << c.corpo;
  }
  // The token route takes forms too, so the content type is what makes it read this body as JSON
  // and refuse the unclosed brace.
  auto token = cliente_.post_bruto("/v1/token", "{", "application/json");
  EXPECT_EQ(token.corpo["error"]["message"], json_invalido);
}

// A missing key and a wrong key are different refusals: 403 with PERMISSION_DENIED for the first,
// 400 with INVALID_ARGUMENT for the second.
TEST_F(ContasTeste, ChaveDeApiConferidaEmTodasAsRotas) {
  // The same sign-up body goes to each route, although it does not fit all of them. The answer
  // must still be about the key, so the key check has to come before the body is judged.
  for (const char* rota : {"/v1/accounts:signUp", "/v1/accounts:signInWithPassword", "/v1/accounts:update",
                           "/v1/accounts:sendOobCode", "/v1/token"}) {
    // The third argument is the query string; empty here, so the request carries no key.
    auto sem = cliente_.post_json(rota, cadastro("k@x.example", "segredo1"), "");
    EXPECT_EQ(sem.status, 403) << rota;
    EXPECT_EQ(sem.corpo["error"]["message"], "The request is missing a valid API key.");
    EXPECT_EQ(sem.corpo["error"]["status"], "PERMISSION_DENIED");

    // The last two are lumaris-local with its final letter cut and with one character added. A
    // comparison that stopped at the shorter length would not tell either from it.
    for (const char* errada : {"?key=outra", "?key=lumaris-loca", "?key=lumaris-local2"}) {
      auto r = cliente_.post_json(rota, cadastro("k@x.example", "segredo1"), errada);
      EXPECT_EQ(r.status, 400) << rota << errada;
      EXPECT_EQ(r.corpo["error"]["message"], "API key not valid. Please pass a valid API key.");
      EXPECT_EQ(r.corpo["error"]["status"], "INVALID_ARGUMENT");
    }
  }
  // No account came from the refused calls.
  EXPECT_EQ(entrar("k@x.example").codigo_erro(), "INVALID_LOGIN_CREDENTIALS");
}

// Runs a second server with its own configuration beside the one in the fixture.
TEST_F(ContasTeste, ChaveConfiguradaSubstituiAPadrao) {
  ConfigIdentidade config;
  config.chave_api = "AIzaChaveDoOperador";
  IdentidadeEmTeste outra(config);
  auto cliente = outra.cliente();
  // Without a third argument the client sends its usual query, which this server must not accept.
  // The next call reuses the address, so it would fail with EMAIL_EXISTS if this refused call had
  // created the account.
  EXPECT_EQ(cliente.post_json("/v1/accounts:signUp", cadastro("c@x.example", "segredo1")).status, 400);
  EXPECT_EQ(
      cliente
          .post_json("/v1/accounts:signUp", cadastro("c@x.example", "segredo1"), "?key=AIzaChaveDoOperador")
          .status,
      200);
}

// Changes the name twice, once without and once with returnSecureToken, and looks for it in the
// answer, in a later sign-in and in the token claims.
TEST_F(ContasTeste, AtualizarNomeValeNaEntradaENoToken) {
  auto conta = cadastrar("bia@x.example");
  std::string id_token = conta.corpo["idToken"];
  auto r = cliente_.post_json(
      "/v1/accounts:update",
      {{"idToken", id_token}, {"displayName", "Beatriz Conceição"}, {"returnSecureToken", false}});
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["displayName"], "Beatriz Conceição");
  EXPECT_EQ(r.corpo["localId"], conta.corpo["localId"]);
  // With returnSecureToken false the answer carries no new ID token; the client keeps the one it
  // has.
  EXPECT_FALSE(r.corpo.contains("idToken"));

  // A new sign-in does not use the update's answer, so finding the name here shows that it was
  // stored.
  auto entrada = entrar("bia@x.example");
  EXPECT_EQ(entrada.corpo["displayName"], "Beatriz Conceição");
  EXPECT_EQ(carga_jwt(entrada.corpo["idToken"])["name"], "Beatriz Conceição");
  EXPECT_EQ(identidade_.servico().verificar_token(entrada.corpo["idToken"].get<std::string>())->nome,
            "Beatriz Conceição");

  // Uses the ID token from the sign-up again. It was issued before the first change of name and
  // must still be accepted, so changing a name does not end existing sessions.
  auto com_token = cliente_.post_json(
      "/v1/accounts:update", {{"idToken", id_token}, {"displayName", "Bia"}, {"returnSecureToken", true}});
  ASSERT_EQ(com_token.status, 200);
  EXPECT_EQ(com_token.corpo["expiresIn"], "3600");
  EXPECT_EQ(carga_jwt(com_token.corpo["idToken"])["name"], "Bia");
  EXPECT_EQ(renovar(com_token.corpo["refreshToken"]).status, 200);
}

// Names go to the database and come back as they were written, on either engine; one the
// database could not give back whole is refused, and the stored name stays.
TEST_F(ContasTeste, NomesVoltamDoBancoComoForamEscritos) {
  auto conta = cadastrar("nomes@x.example");
  // 128 one-byte letters and 128 two-byte ones make 256 characters but 384 bytes in UTF-8, so this
  // name passes only if the limit counts characters.
  std::string mais_longo(128, 'a');
  for (int i = 0; i < 128; ++i) mais_longo += "ç";  // 256 characters, the most a name may have
  // The order matters. The empty name follows a long one, so it shows that a name can be cleared
  // and is not taken for an absent member. "Bia" comes last because it is the stored name the
  // refused change must leave in place.
  const std::string nomes[] = {
      "🙂 Ana 日本", R"(O'Brien "Zé" \ ; DROP TABLE contas_identidade; --)", mais_longo, "", "Bia",
  };
  // Every change is made with the ID token from the sign-up.
  auto alterar = [&](const std::string& nome) {
    return cliente_.post_json("/v1/accounts:update",
                              {{"idToken", conta.corpo["idToken"]}, {"displayName", nome}});
  };
  for (const auto& nome : nomes) {
    auto r = alterar(nome);
    ASSERT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(entrar("nomes@x.example").corpo["displayName"], nome);
  }
  // The explicit length of 6 keeps the zero byte and the "Lu" after it; built from the literal
  // alone, the string would end at "Ana" and be an acceptable name.
  EXPECT_EQ(alterar(std::string("Ana\0Lu", 6)).codigo_erro(), "INVALID_DISPLAY_NAME");
  EXPECT_EQ(entrar("nomes@x.example").corpo["displayName"], "Bia");
}

// The display name in each row is acceptable, so only the token can be the reason for the refusal.
TEST_F(ContasTeste, AtualizarRecusaTokenAusenteOuInvalido) {
  auto conta = cadastrar("c@x.example");
  std::string token = conta.corpo["idToken"];
  std::string adulterado = token;
  // Flips the lowest bit of the middle character: the length stays the same, but the text is no
  // longer the one that was signed.
  adulterado[adulterado.size() / 2] ^= 1;
  const std::pair<json, std::string> casos[] = {
      {{{"displayName", "X"}}, "MISSING_ID_TOKEN"},
      {{{"idToken", ""}, {"displayName", "X"}}, "MISSING_ID_TOKEN"},
      {{{"idToken", "lixo"}, {"displayName", "X"}}, "INVALID_ID_TOKEN"},
      {{{"idToken", adulterado}, {"displayName", "X"}}, "INVALID_ID_TOKEN"},
      // A refresh token is not an ID token.
      {{{"idToken", conta.corpo["refreshToken"]}, {"displayName", "X"}}, "INVALID_ID_TOKEN"},
  };
  for (const auto& [corpo, codigo] : casos)
    EXPECT_EQ(cliente_.post_json("/v1/accounts:update", corpo).codigo_erro(), codigo) << corpo;
  // The name is still empty as after sign-up, so no refused update wrote its "X" before failing.
  EXPECT_EQ(entrar("c@x.example").corpo["displayName"], "");
}

// Renewing gives a new ID token with a new issue time, but it keeps both the refresh token and the
// moment of the original sign-in.
TEST_F(ContasTeste, RenovacaoMantemORefreshEOHorarioDaEntrada) {
  auto conta = cadastrar("d@x.example");
  std::string refresh = conta.corpo["refreshToken"];
  auto auth_time = carga_jwt(conta.corpo["idToken"])["auth_time"].get<std::int64_t>();

  // Moves the server's test clock instead of waiting. Fifty minutes is 3000 seconds, still inside
  // the 3600 for which the first ID token lasts.
  identidade_.relogio().avancar(std::chrono::minutes(50));
  auto r = renovar(refresh);
  ASSERT_EQ(r.status, 200) << r.bruto;
  // Gathers the member names so that the comparison below is exact: one too many fails just as one
  // missing does. In the same pass each value must be a string, including expires_in.
  std::set<std::string> membros;
  for (const auto& [nome, valor] : r.corpo.items()) {
    membros.insert(nome);
    EXPECT_TRUE(valor.is_string()) << nome;
  }
  EXPECT_EQ(membros, (std::set<std::string>{"access_token", "expires_in", "token_type", "refresh_token",
                                            "id_token", "user_id", "project_id"}));
  EXPECT_EQ(r.corpo["expires_in"], "3600");
  EXPECT_EQ(r.corpo["token_type"], "Bearer");
  EXPECT_EQ(r.corpo["user_id"], conta.corpo["localId"]);
  EXPECT_EQ(r.corpo["refresh_token"], refresh);
  EXPECT_EQ(r.corpo["project_id"], "lumaris-local");

  auto carga = carga_jwt(r.corpo["id_token"]);
  EXPECT_EQ(carga["auth_time"], auth_time);
  EXPECT_EQ(carga["iat"], identidade_.relogio().agora_s());
  // With a sign-in at time T, the renewed token has auth_time T and iat T + 3000. Equal values
  // would mean that the renewal had been counted as a new sign-in.
  EXPECT_EQ(carga["iat"], auth_time + 50 * 60);
  EXPECT_TRUE(identidade_.servico().verificar_token(r.corpo["id_token"].get<std::string>()));

  // The refresh token keeps working, also as JSON.
  auto json_r =
      cliente_.post_json("/v1/token", {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  EXPECT_EQ(json_r.status, 200) << json_r.bruto;
}

// The first three rows leave out or change a field of the form; the last three send a well-formed
// form whose token is unknown, a real one with a letter added, or an ID token in place of a
// refresh token.
TEST_F(ContasTeste, RecusasDaRenovacao) {
  auto conta = cadastrar("e@x.example");
  std::string refresh = conta.corpo["refreshToken"];
  const std::pair<httplib::Params, std::string> casos[] = {
      {{{"refresh_token", refresh}}, "MISSING_GRANT_TYPE"},
      {{{"grant_type", "password"}, {"refresh_token", refresh}}, "INVALID_GRANT_TYPE"},
      {{{"grant_type", "refresh_token"}}, "MISSING_REFRESH_TOKEN"},
      {{{"grant_type", "refresh_token"}, {"refresh_token", "inexistente"}}, "INVALID_REFRESH_TOKEN"},
      {{{"grant_type", "refresh_token"}, {"refresh_token", refresh + "x"}}, "INVALID_REFRESH_TOKEN"},
      {{{"grant_type", "refresh_token"}, {"refresh_token", conta.corpo["idToken"]}}, "INVALID_REFRESH_TOKEN"},
  };
  for (const auto& [campos, codigo] : casos) {
    auto r = cliente_.post_form("/v1/token", campos);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.codigo_erro(), codigo);
  }
}

// Six sign-ups race for one address, half of them in other letter case. Exactly one may win, so a
// lookup followed by a separate insert would not be enough unless something makes the pair
// indivisible.
TEST_F(ContasTeste, CadastrosSimultaneosDoMesmoEmailCriamUmaConta) {
  // Atomic because all the threads add to them.
  std::atomic<int> criadas = 0, recusadas = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      // One client per thread, so that the requests do not share a client. The index i is captured
      // by copy, since the loop changes it while threads start.
      Cliente c = identidade_.cliente();
      auto r = c.post_json("/v1/accounts:signUp",
                           cadastro(i % 2 ? "MESMO@x.example" : "mesmo@x.example", "segredo1"));
      (r.status == 200 ? criadas : recusadas) += 1;
      if (r.status != 200) {
        EXPECT_EQ(r.codigo_erro(), "EMAIL_EXISTS");
      }
    });
  // The threads hold references to locals of this test, so all must end before the counts are
  // read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(criadas, 1);
  EXPECT_EQ(recusadas, 5);
}

// Eight threads verify one token 100 times each while a ninth signs in to the same account three
// times. None of the 803 operations may fail, so signing in must neither revoke earlier tokens nor
// disturb a verification under way.
TEST_F(ContasTeste, VerificacaoSimultaneaComEntradas) {
  std::string token = cadastrar("f@x.example").corpo["idToken"];
  std::atomic<int> falhas = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j)
        if (!identidade_.servico().verificar_token(token)) ++falhas;
    });
  threads.emplace_back([&] {
    Cliente c = identidade_.cliente();
    for (int j = 0; j < 3; ++j)
      if (c.post_json("/v1/accounts:signInWithPassword", cadastro("f@x.example", "segredo1")).status != 200)
        ++falhas;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(falhas, 0);
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade

namespace lumaris::servidor::teste_identidade {
namespace {

// A database of an earlier version, before its schema was numbered: the accounts table still
// called `contas`, without the later columns. Opening it keeps every account, token and code,
// with the foreign keys following the renamed table.
TEST(BancoAntigoTeste, ContasTokensECodigosSobrevivemAMigracao) {
  // Only SQLite files come from those versions; identity on PostgreSQL began with the
  // numbered schema, so there is nothing older there to adopt.
  if (lumaris::teste::teste_em_postgres()) GTEST_SKIP() << "databases of earlier versions are SQLite files";
  lumaris::teste::PastaTemporaria pasta;
  const auto arquivo = pasta.caminho() / "identidade.db";
  {
    // Lives only inside this block, so the connection is gone before the storage opens the same
    // file.
    BancoDados antigo(arquivo);
    antigo.executar(R"sql(
CREATE TABLE contas (uid VARCHAR(64) PRIMARY KEY, email VARCHAR(320) NOT NULL UNIQUE, nome TEXT NOT NULL,
                     hash_senha TEXT NOT NULL, criada_em BIGINT NOT NULL);
CREATE TABLE contas_google (sub VARCHAR(255) PRIMARY KEY,
                            uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE);
CREATE TABLE tokens_refresh (hash CHAR(64) PRIMARY KEY,
                             uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE,
                             auth_time BIGINT NOT NULL);
CREATE TABLE codigos_redefinicao (hash CHAR(64) PRIMARY KEY,
                                  uid VARCHAR(64) NOT NULL REFERENCES contas(uid) ON DELETE CASCADE,
                                  expira_em BIGINT NOT NULL, usado INTEGER NOT NULL DEFAULT 0);
INSERT INTO contas VALUES ('uid-velho', 'velho@x.example', 'Vó', 'hash', 100);
INSERT INTO contas_google VALUES ('sub-velho', 'uid-velho');
)sql");
    // The hash column is 64 characters wide, so one repeated letter fills it and also marks the
    // row: a is the old refresh token, b the reset code, c the token added after the migration.
    antigo.preparar("INSERT INTO tokens_refresh VALUES (?, 'uid-velho', 100)")
        .com(std::string(64, 'a'))
        .executar();
    // The expiry lies far beyond the time the test uses and usado is 0, so the code must still be
    // good after the migration.
    antigo.preparar("INSERT INTO codigos_redefinicao VALUES (?, 'uid-velho', 9999999999, 0)")
        .com(std::string(64, 'b'))
        .executar();
  }
  // The storage calls take the time as an argument, so the test needs no clock.
  const std::int64_t agora = 1'000'000;
  // Opening the file is what migrates it; everything after this line reads the new schema.
  auto banco = identidade::abrir_armazenamento_sqlite(arquivo);
  auto conta = banco->conta_por_email("velho@x.example");
  ASSERT_TRUE(conta);
  EXPECT_EQ(conta->uid, "uid-velho");
  EXPECT_EQ(conta->nome, "Vó");
  // Zero means that no reset has yet moved the limit; the last line of the test sees it change.
  EXPECT_EQ(banco->valido_desde("uid-velho"), 0);
  // Old refresh tokens count as used when the column arrived: now, not 1970.
  EXPECT_TRUE(banco->buscar_refresh(std::string(64, 'a'), agora));
  // Looking up the account of a code does not use it up: the same code is redeemed further down.
  EXPECT_EQ(banco->conta_do_codigo(std::string(64, 'b'), agora), "uid-velho");
  // The link inserted for sub-velho must be found, so this counts as an existing account and not a
  // new one.
  auto google = banco->entrar_com_google("sub-velho", {"outro", "velho@x.example", "", "", 0}, false);
  EXPECT_EQ(google.resultado, identidade::EntradaGoogle::Resultado::existente);
  // The references follow the renamed table: a new token of the account is accepted, and a
  // reset drops the account's tokens.
  banco->guardar_refresh(std::string(64, 'c'), "uid-velho", agora, agora);
  EXPECT_EQ(banco->redefinir_senha(std::string(64, 'b'), agora, "novo-hash"), "uid-velho");
  // One token came through the migration and the other was added after it; the reset has to drop
  // both.
  EXPECT_FALSE(banco->buscar_refresh(std::string(64, 'a'), agora));
  EXPECT_FALSE(banco->buscar_refresh(std::string(64, 'c'), agora));
  EXPECT_EQ(banco->valido_desde("uid-velho"), agora);
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
