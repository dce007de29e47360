// Several instances on one identity database: the tokens one issues, the others accept; the
// signing keys rotate for all of them at once; the sign-in limits count every instance's
// failures. With LUMARIS_TESTE_BANCO=postgresql the instances share a PostgreSQL database,
// each through a pool of its own, as instances on several machines do; otherwise one SQLite
// file.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>

#include "apoio.h"
#include "identidade/chave_rsa.h"
#include "identidade/jwt.h"

namespace lumaris::servidor::teste_identidade {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Two instances on one data folder (for the cofre key, and the SQLite file) and one clock.
class InstanciasTeste : public ::testing::Test {
 protected:
  ConfigIdentidade config(PoolPostgres* pool) {
    ConfigIdentidade c;
    c.pasta_dados = pasta_.caminho();
    c.relogio = relogio_.funcao();
    c.vida_chave_s = 24 * 3600;
    c.postgres = pool;
    return c;
  }
  static std::string kid(const std::string& token) { return cabecalho_jwt(token)["kid"]; }
  static Resposta entrar(IdentidadeEmTeste& instancia, const std::string& senha) {
    return instancia.cliente().post_json("/v1/accounts:signInWithPassword", cadastro("rui@x.example", senha));
  }
  static std::set<std::string> kids_publicados(IdentidadeEmTeste& instancia) {
    auto r = instancia.cliente().get("/.well-known/jwks.json");
    EXPECT_EQ(r.status, 200) << r.bruto;
    std::set<std::string> kids;
    for (const auto& chave : r.corpo["keys"]) kids.insert(chave["kid"].get<std::string>());
    return kids;
  }

  lumaris::teste::PastaTemporaria pasta_;
  RelogioTeste relogio_;
  std::optional<ConfigPostgres> banco_ = banco_de_teste();
  std::unique_ptr<PoolPostgres> pool_a_ = pool_de(banco_);
  std::unique_ptr<PoolPostgres> pool_b_ = pool_de(banco_);
  IdentidadeEmTeste a_{config(pool_a_.get())};
  IdentidadeEmTeste b_{config(pool_b_.get())};
};

TEST_F(InstanciasTeste, OQueUmaEmiteAOutraAceita) {
  auto conta = a_.cliente().post_json("/v1/accounts:signUp", cadastro("rui@x.example", "segredo1"));
  ASSERT_EQ(conta.status, 200) << conta.bruto;
  EXPECT_TRUE(b_.servico().verificar_token(conta.corpo["idToken"].get<std::string>()));
  EXPECT_EQ(kids_publicados(a_), kids_publicados(b_));

  // The refresh token from one instance renews at the other, and its token goes back.
  auto renovado = b_.cliente().post_form(
      "/v1/token", {{"grant_type", "refresh_token"}, {"refresh_token", conta.corpo["refreshToken"]}});
  ASSERT_EQ(renovado.status, 200) << renovado.bruto;
  EXPECT_TRUE(a_.servico().verificar_token(renovado.corpo["id_token"].get<std::string>()));
  EXPECT_EQ(kid(renovado.corpo["id_token"]), kid(conta.corpo["idToken"]));

  // What the key set publishes checks the token, for a service outside.
  auto jwks = a_.cliente().get("/.well-known/jwks.json").corpo;
  ASSERT_EQ(jwks["keys"].size(), 1u);
  const auto& chave = jwks["keys"][0];
  EXPECT_EQ(chave["kid"], kid(conta.corpo["idToken"]));
  auto publica =
      identidade::ChavePublica::de_jwk(chave["n"].get<std::string>(), chave["e"].get<std::string>());
  ASSERT_TRUE(publica);
  auto jwt = identidade::decodificar_jwt(conta.corpo["idToken"].get<std::string>());
  EXPECT_TRUE(publica->verificar_rs256(jwt->conteudo_assinado, jwt->assinatura));
}

TEST_F(InstanciasTeste, ChaveNovaAssinaAntigaVerificaAteSeusTokensVencerem) {
  auto conta = a_.cliente().post_json("/v1/accounts:signUp", cadastro("rui@x.example", "segredo1"));
  ASSERT_EQ(conta.status, 200) << conta.bruto;
  const std::string primeira = kid(conta.corpo["idToken"]);

  // Near the end of its turn the next key is stored, and both instances publish it at once,
  // though the first key still signs.
  relogio_.avancar(hours(23) + minutes(59));
  auto ultimo_da_primeira = entrar(b_, "segredo1");
  ASSERT_EQ(ultimo_da_primeira.status, 200) << ultimo_da_primeira.bruto;
  EXPECT_EQ(kid(ultimo_da_primeira.corpo["idToken"]), primeira);
  EXPECT_EQ(kids_publicados(a_).size(), 2u);
  EXPECT_EQ(kids_publicados(a_), kids_publicados(b_));
  relogio_.avancar(seconds(61));  // past the first key's turn

  // The next key signs on both; the first one's last token is still accepted by both.
  auto da_segunda_a = entrar(a_, "segredo1");
  auto da_segunda_b = entrar(b_, "segredo1");
  const std::string segunda = kid(da_segunda_a.corpo["idToken"]);
  EXPECT_NE(segunda, primeira);
  EXPECT_EQ(kid(da_segunda_b.corpo["idToken"]), segunda);
  for (auto* instancia : {&a_, &b_}) {
    EXPECT_TRUE(instancia->servico().verificar_token(ultimo_da_primeira.corpo["idToken"].get<std::string>()));
    EXPECT_TRUE(instancia->servico().verificar_token(da_segunda_b.corpo["idToken"].get<std::string>()));
  }

  // Once the first key's last token has expired, the key is published no more.
  relogio_.avancar(hours(1) + seconds(61));
  EXPECT_EQ(kids_publicados(a_), std::set<std::string>{segunda});
  EXPECT_EQ(kids_publicados(b_), std::set<std::string>{segunda});
  EXPECT_TRUE(b_.servico().verificar_token(entrar(a_, "segredo1").corpo["idToken"].get<std::string>()));
}

TEST_F(InstanciasTeste, FalhasDeEntradaSomamAsDasDuasInstancias) {
  ASSERT_EQ(a_.cliente().post_json("/v1/accounts:signUp", cadastro("rui@x.example", "segredo1")).status, 200);
  // Ten failures in all, half at each: past the account's limit at both.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(entrar(a_, "errada").codigo_erro(), "INVALID_LOGIN_CREDENTIALS");
    EXPECT_EQ(entrar(b_, "errada").codigo_erro(), "INVALID_LOGIN_CREDENTIALS");
  }
  EXPECT_EQ(entrar(a_, "segredo1").codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_EQ(entrar(b_, "segredo1").codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");
  relogio_.avancar(minutes(15));
  EXPECT_EQ(entrar(b_, "segredo1").status, 200);
}

TEST(InstanciasInicio, DuasQueComecamJuntasConcordamNumaChave) {
  lumaris::teste::PastaTemporaria pasta;
  const auto banco = banco_de_teste();
  auto pool_a = pool_de(banco), pool_b = pool_de(banco);
  auto iniciar = [&](PoolPostgres* pool) {
    ConfigIdentidade config;
    config.pasta_dados = pasta.caminho();
    config.postgres = pool;
    return std::make_unique<IdentidadeEmTeste>(config);
  };
  auto primeira = std::async(std::launch::async, iniciar, pool_a.get());
  auto segunda = std::async(std::launch::async, iniciar, pool_b.get());
  auto a = primeira.get();
  auto b = segunda.get();
  auto kids = [](IdentidadeEmTeste& instancia) {
    return instancia.cliente().get("/.well-known/jwks.json").corpo["keys"].size();
  };
  EXPECT_EQ(kids(*a), 1u);
  EXPECT_EQ(kids(*b), 1u);
  auto conta = a->cliente().post_json("/v1/accounts:signUp", cadastro("rui@x.example", "segredo1"));
  ASSERT_EQ(conta.status, 200) << conta.bruto;
  EXPECT_TRUE(b->servico().verificar_token(conta.corpo["idToken"].get<std::string>()));
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
