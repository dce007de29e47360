// ID tokens: their claims, what verificar_token refuses, the signing key at rest, and the
// three token sources.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "apoio.h"
#include "tokens.h"

namespace lumaris::servidor::teste_identidade {
namespace {

using identidade::ChaveAssinatura;

// The data folder starts with the key file an earlier version kept, so that the tests hold
// the private key the server signs with.
class TokensTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = identidade_.cliente().post_json("/v1/accounts:signUp", cadastro("Tania@X.example", "segredo1"));
    ASSERT_EQ(r.status, 200) << r.bruto;
    conta_ = r.corpo;
  }
  // Static because it runs while the fixture's members are still being built, as an argument for
  // identidade_. The stream is a temporary that closes at the end of its statement, so the key
  // file is complete before a server reads it.
  static ConfigIdentidade com_arquivo_de_chave(const std::filesystem::path& pasta,
                                               const ChaveAssinatura& chave) {
    std::ofstream(pasta / "identidade-chave.pem") << chave.pem_privado();
    ConfigIdentidade config;
    config.pasta_dados = pasta;
    return config;
  }
  const ChaveAssinatura& chave_do_servidor() const { return chave_; }
  bool aceito(const std::string& token) { return identidade_.servico().verificar_token(token).has_value(); }
  std::string conteudo_do_banco() const { return identidade_.banco().conteudo(); }

  // The order of these members matters: identidade_ is built from the folder and the key, so both
  // must come first. Destruction goes the other way, and the folder outlives the server that uses
  // it.
  lumaris::teste::PastaTemporaria pasta_;
  ChaveAssinatura chave_ = ChaveAssinatura::gerar();
  IdentidadeEmTeste identidade_{com_arquivo_de_chave(pasta_.caminho(), chave_)};
  json conta_;
};

TEST_F(TokensTeste, IdTokenTemAsClaimsDoFirebase) {
  std::string token = conta_["idToken"];
  auto cabecalho = cabecalho_jwt(token);
  EXPECT_EQ(cabecalho["alg"], "RS256");
  EXPECT_EQ(cabecalho["typ"], "JWT");
  EXPECT_EQ(cabecalho["kid"], chave_do_servidor().kid());

  auto carga = carga_jwt(token);
  // The server takes its time from this same test clock, so iat can be compared exactly, with no
  // margin for a slow run.
  std::int64_t agora = identidade_.relogio().agora_s();
  EXPECT_EQ(carga["iss"], "https://securetoken.google.com/lumaris-local");
  EXPECT_EQ(carga["aud"], "lumaris-local");
  EXPECT_EQ(carga["sub"], conta_["localId"]);
  EXPECT_EQ(carga["user_id"], conta_["localId"]);
  EXPECT_EQ(carga["iat"], agora);
  EXPECT_EQ(carga["exp"].get<std::int64_t>(), carga["iat"].get<std::int64_t>() + 3600);
  // This token comes straight from the sign-up, so the moment of signing in and the moment of
  // issue are the same.
  EXPECT_EQ(carga["auth_time"], carga["iat"]);
  EXPECT_EQ(carga["email"], "tania@x.example");
  // The claim must be absent altogether; a null value would still count as contained.
  EXPECT_FALSE(carga.contains("name"));
  EXPECT_EQ(carga["firebase"]["sign_in_provider"], "password");
  EXPECT_EQ(carga["firebase"]["identities"]["email"], json::array({"tania@x.example"}));
}

TEST_F(TokensTeste, TokenExpiraUmaHoraDepois) {
  std::string token = conta_["idToken"];
  // The token is valid while now is less than exp. Issued at T it has exp T + 3600, so it passes
  // at T + 3599 and fails at T + 3600.
  identidade_.relogio().avancar(std::chrono::seconds(3599));
  EXPECT_TRUE(aceito(token));
  identidade_.relogio().avancar(std::chrono::seconds(1));
  EXPECT_FALSE(aceito(token));
}

TEST_F(TokensTeste, ClaimsForaDaRegraSaoRecusadas) {
  const ChaveAssinatura& chave = chave_do_servidor();
  json cabecalho = {{"alg", "RS256"}, {"kid", chave.kid()}, {"typ", "JWT"}};
  std::int64_t agora = identidade_.relogio().agora_s();
  // mudar alters a valid set of claims before signing. The signature is good in each case, so a
  // refusal can come only from the claim that was changed.
  struct Caso {
    const char* nome;
    std::function<void(json&)> mudar;
    bool aceito;
  };
  // An iat 30 seconds ahead passes and one 120 seconds ahead does not, so clocks may differ a
  // little. The odd exp values test the conversion: 1e300 and UINT64_MAX do not fit a signed
  // 64-bit integer, where the second would wrap to -1, and a fraction or a text is not accepted as
  // a time. The JWT standard allows a list for aud, but this server refuses it.
  const Caso casos[] = {
      {"intacto", [](json&) {}, true},
      {"iat um pouco adiantado", [&](json& c) { c["iat"] = agora + 30; }, true},
      {"sem nome nem email", [](json& c) { c.erase("email"); }, true},
      {"exp agora", [&](json& c) { c["exp"] = agora; }, false},
      {"exp passado", [&](json& c) { c["exp"] = agora - 10; }, false},
      {"exp ausente", [](json& c) { c.erase("exp"); }, false},
      {"exp em texto", [&](json& c) { c["exp"] = std::to_string(agora + 3600); }, false},
      {"exp fracionário", [&](json& c) { c["exp"] = agora + 3600.5; }, false},
      {"exp enorme", [](json& c) { c["exp"] = 1e300; }, false},
      {"exp além de int64", [](json& c) { c["exp"] = UINT64_MAX; }, false},
      {"iat no futuro", [&](json& c) { c["iat"] = agora + 120; }, false},
      {"iat ausente", [](json& c) { c.erase("iat"); }, false},
      {"auth_time no futuro", [&](json& c) { c["auth_time"] = agora + 120; }, false},
      {"iss de outro projeto", [](json& c) { c["iss"] = "https://securetoken.google.com/outro"; }, false},
      {"iss ausente", [](json& c) { c.erase("iss"); }, false},
      {"aud de outro projeto", [](json& c) { c["aud"] = "outro"; }, false},
      {"aud em lista", [](json& c) { c["aud"] = json::array({"lumaris-local"}); }, false},
      {"sub vazio", [](json& c) { c["sub"] = ""; }, false},
      {"sub ausente", [](json& c) { c.erase("sub"); }, false},
      {"sub numérico", [](json& c) { c["sub"] = 42; }, false},
  };
  for (const auto& c : casos) {
    json carga = claims_firebase("lumaris-local", "uid-teste", agora);
    c.mudar(carga);
    EXPECT_EQ(aceito(assinar_rs256(cabecalho, carga, chave)), c.aceito) << c.nome;
  }
  auto usuario = identidade_.servico().verificar_token(
      assinar_rs256(cabecalho, claims_firebase("lumaris-local", "uid-teste", agora), chave));
  ASSERT_TRUE(usuario);
  // The uid comes from the claims alone: no account "uid-teste" was ever created on this server.
  EXPECT_EQ(usuario->uid, "uid-teste");
  EXPECT_EQ(usuario->email, "teste@x.example");
}

TEST_F(TokensTeste, AssinaturaEAlgoritmoSaoConferidos) {
  const ChaveAssinatura& chave = chave_do_servidor();
  ChaveAssinatura outra = ChaveAssinatura::gerar();
  std::string valido = conta_["idToken"];
  json carga = carga_jwt(valido);
  json cabecalho = cabecalho_jwt(valido);
  auto com_alg = [&](const char* alg) {
    json c = cabecalho;
    c["alg"] = alg;
    return c;
  };
  json outro_uid = carga;
  outro_uid["sub"] = outro_uid["user_id"] = "outra-pessoa";
  // The substring starts at the last dot and keeps it, so header and payload followed by
  // assinatura form a three-part token again.
  std::string assinatura = valido.substr(valido.rfind('.'));

  // Each token breaks one link of the check. With the server's kid but another key, the key is
  // found and only the signature can fail; with the other key's own kid, the signature is right
  // but the key is unknown. The HS256 entries use a text that is no secret as the shared key, such
  // as the kid, which can be read in any token. The RS512 entry carries an RS256 signature under a
  // false name.
  const std::pair<const char*, std::string> recusados[] = {
      {"carga trocada, assinatura antiga", juntar(cabecalho, outro_uid) + assinatura},
      {"assinada por outra chave com o mesmo kid", assinar_rs256(cabecalho, carga, outra)},
      {"kid de outra chave", assinar_rs256({{"alg", "RS256"}, {"kid", outra.kid()}}, carga, outra)},
      {"sem kid", assinar_rs256({{"alg", "RS256"}}, carga, chave)},
      {"alg none sem assinatura", juntar(com_alg("none"), carga) + "."},
      {"alg none com a assinatura válida", juntar(com_alg("none"), carga) + assinatura},
      {"HS256 com a chave de API", assinar_hs256(com_alg("HS256"), carga, "lumaris-local")},
      {"HS256 com o kid", assinar_hs256(com_alg("HS256"), carga, chave.kid())},
      {"RS512 declarado", assinar_rs256(com_alg("RS512"), carga, chave)},
      {"alg em minúsculas", assinar_rs256(com_alg("rs256"), carga, chave)},
      {"sem assinatura", juntar(cabecalho, carga) + "."},
      {"duas partes", juntar(cabecalho, carga)},
      {"quatro partes", valido + ".x"},
      {"base64 inválido", "@@@." + valido.substr(valido.find('.') + 1)},
      {"carga que não é JSON",
       base64url_codificar(cabecalho.dump()) + "." + base64url_codificar("oi") + assinatura},
      {"vazio", ""},
      {"com prefixo Bearer", "Bearer " + valido},
  };
  // The untouched token must pass, or the refusals below would prove nothing.
  EXPECT_TRUE(aceito(valido));
  for (const auto& [nome, token] : recusados) EXPECT_FALSE(aceito(token)) << nome;
}

TEST_F(TokensTeste, ChaveDoArquivoAntigoVaiCifradaParaOBancoEContinuaValendo) {
  // The file's key goes on signing, from the database; its clear copy is gone.
  EXPECT_EQ(cabecalho_jwt(conta_["idToken"])["kid"], chave_.kid());
  EXPECT_FALSE(std::filesystem::exists(pasta_.caminho() / "identidade-chave.pem"));
  const std::string banco = conteudo_do_banco();
  const std::string privada = chave_.pem_privado();
  // The middle of the PEM is key material, while its ends are marker lines that are the same for
  // any key. The search for "PRIVATE KEY" covers those.
  const std::string trecho_privado = privada.substr(privada.size() / 2, 40);
  EXPECT_EQ(banco.find(trecho_privado), std::string::npos);
  EXPECT_EQ(banco.find("PRIVATE KEY"), std::string::npos);
  // The public half is there in clear, so the search above looked at the right bytes.
  EXPECT_NE(banco.find(chave_.publica().pem()), std::string::npos);

  // A later start on the same folder and database keeps the key: earlier tokens stay valid.
  ConfigIdentidade config;
  config.pasta_dados = pasta_.caminho();
  // The pool is null when the tests run on SQLite; the service then finds its database in
  // pasta_dados.
  config.postgres = identidade_.banco().pool();
  ServicoIdentidade depois(config);
  EXPECT_TRUE(depois.verificar_token(conta_["idToken"].get<std::string>()));

  // The database alone, beside another folder's cofre key, cannot sign. A SQLite database is
  // its files, copied there; a PostgreSQL one is simply opened again from the other folder.
  lumaris::teste::PastaTemporaria outra;
  if (!config.postgres)
    for (const auto& entrada : std::filesystem::directory_iterator(pasta_.caminho()))
      if (entrada.path().filename().string().rfind("identidade.db", 0) == 0)
        std::filesystem::copy_file(entrada.path(), outra.caminho() / entrada.path().filename());
  config.pasta_dados = outra.caminho();
  // A try block instead of EXPECT_THROW, because the text of the error is checked too: it must
  // name the file that is needed.
  try {
    ServicoIdentidade sem_a_chave(config);
    ADD_FAILURE() << "started without the cofre key that sealed its signing key";
  } catch (const std::runtime_error& erro) {
    EXPECT_NE(std::string(erro.what()).find("cofre.chave"), std::string::npos) << erro.what();
  }
}

TEST(ChaveAssinaturaTeste, ArquivoDeChaveEstragadoImpedeOInicioSemSerSobrescrito) {
  lumaris::teste::PastaTemporaria pasta;
  auto arquivo = pasta.caminho() / "identidade-chave.pem";
  std::ofstream(arquivo) << "isto não é uma chave";
  BancoEmTeste banco(pasta.caminho());
  ConfigIdentidade config;
  config.pasta_dados = pasta.caminho();
  config.postgres = banco.pool();
  // The braces matter. Written as ServicoIdentidade(config), the statement would declare a new
  // variable named config instead of building a service from this one.
  EXPECT_THROW(ServicoIdentidade{config}, std::runtime_error);
  // A start that wrote a new key over the file would destroy whatever could still be recovered
  // from it.
  EXPECT_EQ(ler_arquivo(arquivo), "isto não é uma chave");
}

TEST_F(TokensTeste, BancoGuardaSoHashesDeTokensECodigos) {
  auto cliente = identidade_.cliente();
  auto entrada =
      cliente.post_json("/v1/accounts:signInWithPassword", cadastro("tania@x.example", "segredo1"));
  ASSERT_EQ(entrada.status, 200);
  // The code is shown only on the console, so the output is captured to learn which text must not
  // be in the database.
  testing::internal::CaptureStdout();
  ASSERT_EQ(cliente
                .post_json("/v1/accounts:sendOobCode",
                           {{"requestType", "PASSWORD_RESET"}, {"email", "tania@x.example"}})
                .status,
            200);
  std::string saida = testing::internal::GetCapturedStdout();
  auto pos = saida.find("oobCode=");
  ASSERT_NE(pos, std::string::npos) << saida;
  std::string codigo = saida.substr(pos + 8, saida.find('\n', pos) - pos - 8);

  // Read after the sign-up, the sign-in and the reset request, so that the rows of all three are
  // in the text being searched.
  const std::string banco = conteudo_do_banco();
  const std::string segredos[] = {conta_["refreshToken"], entrada.corpo["refreshToken"], codigo, "segredo1"};
  for (const auto& segredo : segredos) EXPECT_EQ(banco.find(segredo), std::string::npos) << segredo;
  // The hashes are there, so the search above looked at the right bytes.
  EXPECT_NE(banco.find(sha256_hex(conta_["refreshToken"].get<std::string>())), std::string::npos);
  EXPECT_NE(banco.find(sha256_hex(codigo)), std::string::npos);
  EXPECT_NE(banco.find("$argon2id$"), std::string::npos);
}

TEST(FonteTokensTeste, ConfiguracoesRecusadas) {
  lumaris::teste::PastaTemporaria pasta;
  BancoEmTeste banco(pasta.caminho());
  struct Caso {
    const char* nome;
    std::function<void(ConfigIdentidade&)> mudar;
  };
  // Plain http is refused unless the host really is loopback, and three cases only look like it.
  // In "127.0.0.1.exemplo.example" the address is just the start of a longer name. In the two with
  // '@', what stands before it is a user name, or a user name and password, and the host is
  // exemplo.example. The address for Google's keys is checked even when fonte_tokens keeps its
  // default.
  const Caso casos[] = {
      {"emulador fora do loopback",
       [](ConfigIdentidade& c) {
         c.fonte_tokens = "emulador";
         c.escuta_loopback = false;
       }},
      {"fonte desconhecida", [](ConfigIdentidade& c) { c.fonte_tokens = "google"; }},
      {"fonte em maiúsculas", [](ConfigIdentidade& c) { c.fonte_tokens = "LUMARIS"; }},
      {"certificados por http aberto",
       [](ConfigIdentidade& c) {
         c.fonte_tokens = "firebase";
         c.url_certificados = "http://www.googleapis.com/certs";
       }},
      {"http com nome que só começa como loopback",
       [](ConfigIdentidade& c) {
         c.fonte_tokens = "firebase";
         c.url_certificados = "http://127.0.0.1.exemplo.example/certs";
       }},
      {"http com usuário antes do host",
       [](ConfigIdentidade& c) {
         c.fonte_tokens = "firebase";
         c.url_certificados = "http://localhost@exemplo.example/certs";
       }},
      {"http com porta e usuário antes do host",
       [](ConfigIdentidade& c) {
         c.fonte_tokens = "firebase";
         c.url_certificados = "http://127.0.0.1:80@exemplo.example/certs";
       }},
      {"chaves do Google por http aberto",
       [](ConfigIdentidade& c) { c.url_chaves_google = "http://www.googleapis.com/oauth2/v3/certs"; }},
      {"projeto vazio", [](ConfigIdentidade& c) { c.projeto_id = ""; }},
      {"chave de API vazia", [](ConfigIdentidade& c) { c.chave_api = ""; }},
      {"sem pasta de dados", [](ConfigIdentidade& c) { c.pasta_dados.clear(); }},
  };
  for (const auto& c : casos) {
    // A new configuration for each case, so that one fault does not carry over and hide the next.
    ConfigIdentidade config;
    config.pasta_dados = pasta.caminho();
    config.postgres = banco.pool();
    c.mudar(config);
    EXPECT_THROW(ServicoIdentidade{config}, std::runtime_error) << c.nome;
  }
}

TEST(FonteTokensTeste, EmuladorAceitaTokensSemAssinaturaSoNoLoopbackESemRotas) {
  ConfigIdentidade config;
  config.fonte_tokens = "emulador";
  config.projeto_id = "demo-lumaris";
  IdentidadeEmTeste identidade(config);
  std::int64_t agora = identidade.relogio().agora_s();
  json carga = claims_firebase("demo-lumaris", "uid-emulador", agora);
  json none = {{"alg", "none"}, {"typ", "JWT"}};

  // An unsigned token still has three parts: the final dot is followed by an empty signature.
  auto usuario = identidade.servico().verificar_token(juntar(none, carga) + ".");
  ASSERT_TRUE(usuario);
  EXPECT_EQ(usuario->uid, "uid-emulador");

  ChaveAssinatura chave = ChaveAssinatura::gerar();
  json expirado = carga;
  expirado["exp"] = agora - 1;
  json outro_projeto = claims_firebase("outro", "uid", agora);
  // Leaving out the signature does not leave out the other rules: expiry and project are still
  // checked. This source takes unsigned tokens and nothing else, so one with some signature text
  // and one properly signed with RS256 are both refused.
  for (const std::string& token : {juntar(none, expirado) + ".", juntar(none, outro_projeto) + ".",
                                   juntar(none, carga) + ".YXNzaW5hdHVyYQ",
                                   assinar_rs256({{"alg", "RS256"}, {"kid", chave.kid()}}, carga, chave)})
    EXPECT_FALSE(identidade.servico().verificar_token(token)) << token;

  // The client talks to the emulator itself; this server has no identity routes then, and
  // its database stays untouched.
  auto r = identidade.cliente().post_json("/v1/accounts:signUp", cadastro("a@x.example", "segredo1"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(identidade.banco().conteudo(), "");
}

// Serves a JSON object of kid → certificate, as Google does, and counts the fetches.
class FixtureCertificados {
 public:
  FixtureCertificados() {
    // The handler runs on the HTTP server's thread while the tests call publicar() and buscas()
    // from their own, so the mutex guards both the certificates and the counter. The max-age of
    // 600 seconds set here is what the cache test counts on.
    http_.servidor().Get("/certs", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard trava(mutex_);
      ++buscas_;
      res.set_header("Cache-Control", "public, max-age=600, must-revalidate, no-transform");
      res.set_content(certificados_.dump(), "application/json");
    });
  }
  void publicar(const std::string& kid, const ChaveAssinatura& chave) {
    std::lock_guard trava(mutex_);
    certificados_[kid] = certificado_pem(chave);
  }
  int buscas() {
    std::lock_guard trava(mutex_);
    return buscas_;
  }
  std::string url() const { return http_.url() + "/certs"; }

 private:
  std::mutex mutex_;
  json certificados_ = json::object();
  int buscas_ = 0;
  // Declared last, so it is destroyed first, while the mutex and the data its handler uses still
  // exist.
  ServidorHttp http_;
};

TEST(FonteTokensTeste, FirebaseConfereComOsCertificadosPublicadosEGuardaOsEmCache) {
  FixtureCertificados fixture;
  ChaveAssinatura k1 = ChaveAssinatura::gerar(), k2 = ChaveAssinatura::gerar();
  fixture.publicar("k1", k1);

  ConfigIdentidade config;
  config.fonte_tokens = "firebase";
  config.projeto_id = "projeto-teste";
  config.url_certificados = fixture.url();
  IdentidadeEmTeste identidade(config);
  auto& relogio = identidade.relogio();
  // The claims are made from the clock at the time of the call. Tokens built after the clock has
  // moved are therefore fresh, and a refusal never comes from their age.
  auto token = [&](const char* kid, const ChaveAssinatura& chave) {
    return assinar_rs256({{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}},
                         claims_firebase("projeto-teste", "uid-firebase", relogio.agora_s()), chave);
  };
  auto aceito = [&](const std::string& t) { return identidade.servico().verificar_token(t).has_value(); };

  EXPECT_EQ(fixture.buscas(), 0);  // nothing is fetched before a token arrives
  EXPECT_TRUE(aceito(token("k1", k1)));
  EXPECT_TRUE(aceito(token("k1", k1)));
  EXPECT_EQ(fixture.buscas(), 1);

  EXPECT_FALSE(aceito(token("k1", k2)));  // right kid, wrong key
  // The kid is one the server already holds, so these two are refused for their algorithm and not
  // for an unknown key.
  json none_k1 = {{"alg", "none"}, {"kid", "k1"}};
  EXPECT_FALSE(aceito(juntar(none_k1, claims_firebase("projeto-teste", "u", relogio.agora_s())) + "."));
  EXPECT_FALSE(aceito(assinar_hs256({{"alg", "HS256"}, {"kid", "k1"}},
                                    claims_firebase("projeto-teste", "u", relogio.agora_s()), "k1")));

  // A new key: an unknown kid fetches again, though not more than once per interval.
  fixture.publicar("k2", k2);
  // No time has passed since the first fetch, so the unknown kid is refused without a new one.
  // After 31 seconds the same kind of token causes the second fetch and passes, while "k3" right
  // after it must not cause a third.
  EXPECT_FALSE(aceito(token("k2", k2)));
  EXPECT_EQ(fixture.buscas(), 1);
  relogio.avancar(std::chrono::seconds(31));
  EXPECT_TRUE(aceito(token("k2", k2)));
  EXPECT_EQ(fixture.buscas(), 2);
  EXPECT_FALSE(aceito(token("k3", k2)));
  EXPECT_EQ(fixture.buscas(), 2);

  // Once max-age has passed, the next token fetches a fresh set.
  relogio.avancar(std::chrono::seconds(599));
  EXPECT_TRUE(aceito(token("k1", k1)));
  EXPECT_EQ(fixture.buscas(), 2);
  // The second fetch is the starting point: 599 seconds later the set is still within its 600, and
  // these 2 more make 601, so the third fetch follows.
  relogio.avancar(std::chrono::seconds(2));
  EXPECT_TRUE(aceito(token("k1", k1)));
  EXPECT_EQ(fixture.buscas(), 3);

  EXPECT_EQ(identidade.cliente().post_json("/v1/accounts:signUp", cadastro("a@x.example", "segredo1")).status,
            404);
}

TEST(FonteTokensTeste, FirebaseNaoUsaCertificadosDeServidorHttpsNaoConfiavel) {
  // A TLS server with a self-signed certificate serves a valid key set: the client must
  // refuse the connection, so the set is never used.
  lumaris::teste::PastaTemporaria pasta;
  // k1 signs the token and is in the set being served, so the token would pass if the connection
  // were accepted. tls belongs only to the HTTPS server.
  ChaveAssinatura tls = ChaveAssinatura::gerar(), k1 = ChaveAssinatura::gerar();
  std::ofstream(pasta.caminho() / "cert.pem") << certificado_pem(tls);
  std::ofstream(pasta.caminho() / "chave.pem") << tls.pem_privado();
  httplib::SSLServer https((pasta.caminho() / "cert.pem").c_str(), (pasta.caminho() / "chave.pem").c_str());
  ASSERT_TRUE(https.is_valid());
  std::atomic<int> buscas = 0;
  https.Get("/certs", [&](const httplib::Request&, httplib::Response& res) {
    ++buscas;
    res.set_content(json{{"k1", certificado_pem(k1)}}.dump(), "application/json");
  });
  // Binding comes first because the port is needed for the configuration; listening blocks, so it
  // gets its own thread. The loop then waits about five seconds or a little longer at most for the
  // server to run, since a refusal by a server not yet listening would prove nothing about its
  // certificate.
  int porta = https.bind_to_any_port("127.0.0.1");
  std::thread laco([&] { https.listen_after_bind(); });
  for (int i = 0; i < 5000 && !https.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ConfigIdentidade config;
  config.fonte_tokens = "firebase";
  config.projeto_id = "projeto-teste";
  config.url_certificados = "https://127.0.0.1:" + std::to_string(porta) + "/certs";
  IdentidadeEmTeste identidade(config);
  EXPECT_FALSE(identidade.servico().verificar_token(
      assinar_rs256({{"alg", "RS256"}, {"kid", "k1"}},
                    claims_firebase("projeto-teste", "u", identidade.relogio().agora_s()), k1)));
  // A count of zero shows that the client gave up during the TLS handshake. A count of one would
  // mean the set had been fetched, whatever became of the token.
  EXPECT_EQ(buscas, 0);
  // stop() makes listen_after_bind return, so the join can finish. A std::thread destroyed without
  // being joined would end the whole program.
  https.stop();
  laco.join();
}

TEST(FonteTokensTeste, FirebaseSemCertificadosRecusaTudo) {
  ServidorHttp quebrado;
  quebrado.servidor().Get("/certs", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<html>erro</html>", "text/html");
  });
  ConfigIdentidade config;
  config.fonte_tokens = "firebase";
  config.projeto_id = "projeto-teste";
  config.url_certificados = quebrado.url() + "/certs";
  IdentidadeEmTeste identidade(config);
  ChaveAssinatura chave = ChaveAssinatura::gerar();
  // The token is well formed, but a 500 with an HTML body gives no key to check it with. The
  // result must be an empty value, not an exception from parsing the page.
  EXPECT_FALSE(identidade.servico().verificar_token(
      assinar_rs256({{"alg", "RS256"}, {"kid", "k1"}},
                    claims_firebase("projeto-teste", "u", identidade.relogio().agora_s()), chave)));
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
