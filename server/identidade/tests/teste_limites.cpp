// Sign-in limits: e-mail enumeration protection and the blocking of repeated failures.
#include <gtest/gtest.h>

#include "apoio.h"
#include "identidade/limitador_tentativas.h"

namespace lumaris::servidor::teste_identidade {
namespace {

class LimitesTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cliente_.post_json("/v1/accounts:signUp", cadastro("lia@x.example", "certa1")).status, 200);
  }
  Resposta entrar(const std::string& email, const std::string& senha) {
    return cliente_.post_json("/v1/accounts:signInWithPassword", cadastro(email, senha));
  }

  IdentidadeEmTeste identidade_;
  Cliente cliente_ = identidade_.cliente();
};

TEST_F(LimitesTeste, SenhaErradaEEmailDesconhecidoRespondemIgual) {
  auto errada = entrar("lia@x.example", "errada");
  auto desconhecido = entrar("ninguem@x.example", "errada");
  EXPECT_EQ(errada.status, desconhecido.status);
  EXPECT_EQ(errada.bruto, desconhecido.bruto);
  EXPECT_EQ(errada.corpo["error"]["message"], "INVALID_LOGIN_CREDENTIALS");
}

TEST_F(LimitesTeste, FalhasRepetidasBloqueiamAContaAteAJanelaPassar) {
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(entrar("lia@x.example", "errada").codigo_erro(), "INVALID_LOGIN_CREDENTIALS");
  // Blocked even with the right password, and whatever the letter case.
  auto bloqueada = entrar("LIA@x.example", "certa1");
  EXPECT_EQ(bloqueada.status, 400);
  EXPECT_EQ(bloqueada.codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");

  // An unknown address is blocked alike, so the block tells nothing either.
  for (int i = 0; i < 10; ++i) entrar("ninguem@x.example", "errada");
  auto desconhecido = entrar("ninguem@x.example", "errada");
  EXPECT_EQ(desconhecido.bruto, bloqueada.bruto);

  identidade_.relogio().avancar(std::chrono::minutes(15));
  EXPECT_EQ(entrar("lia@x.example", "certa1").status, 200);
}

TEST_F(LimitesTeste, RedefinirASenhaDesbloqueiaAConta) {
  for (int i = 0; i < 10; ++i) entrar("lia@x.example", "errada");
  ASSERT_EQ(entrar("lia@x.example", "certa1").codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");
  testing::internal::CaptureStdout();
  cliente_.post_json("/v1/accounts:sendOobCode",
                     {{"requestType", "PASSWORD_RESET"}, {"email", "lia@x.example"}});
  std::string saida = testing::internal::GetCapturedStdout();
  auto pos = saida.find("oobCode=");
  ASSERT_NE(pos, std::string::npos) << saida;
  std::string codigo = saida.substr(pos + 8, saida.find('\n', pos) - pos - 8);
  ASSERT_EQ(
      cliente_.post_form("/redefinir-senha", {{"oobCode", codigo}, {"novaSenha", "nova-certa"}}, "").status,
      200);
  EXPECT_EQ(entrar("lia@x.example", "nova-certa").status, 200);
}

TEST_F(LimitesTeste, EntradaCertaZeraAsFalhasDaConta) {
  for (int i = 0; i < 9; ++i) entrar("lia@x.example", "errada");
  EXPECT_EQ(entrar("lia@x.example", "certa1").status, 200);
  for (int i = 0; i < 9; ++i) entrar("lia@x.example", "errada");
  EXPECT_EQ(entrar("lia@x.example", "certa1").status, 200);
}

TEST_F(LimitesTeste, FalhasDeUmEnderecoEmMuitasContasBloqueiamOEndereco) {
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(entrar("tentativa" + std::to_string(i) + "@x.example", "errada").codigo_erro(),
              "INVALID_LOGIN_CREDENTIALS");
  auto r = entrar("lia@x.example", "certa1");
  EXPECT_EQ(r.codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_NE(r.corpo["error"]["message"].get<std::string>().find("Too many unsuccessful login attempts"),
            std::string::npos);
  // Other calls are not limited.
  EXPECT_EQ(cliente_.post_json("/v1/accounts:signUp", cadastro("nova@x.example", "segredo1")).status, 200);
  identidade_.relogio().avancar(std::chrono::minutes(15));
  EXPECT_EQ(entrar("lia@x.example", "certa1").status, 200);
}

// The desktop client shares its address with whatever else runs on the machine: a device that
// signed in before keeps its way in when others' failures block the address, and only its
// own failures block it.
TEST_F(LimitesTeste, DispositivoQueJaEntrouNaoEBloqueadoPelasFalhasDosOutros) {
  ASSERT_EQ(entrar("lia@x.example", "certa1").status, 200);
  for (int i = 0; i < 50; ++i) entrar("tentativa" + std::to_string(i) + "@x.example", "errada");
  ASSERT_EQ(entrar("outra@x.example", "certa1").codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_EQ(entrar("lia@x.example", "certa1").status, 200);

  for (int i = 0; i < 10; ++i) entrar("lia@x.example", "errada");
  EXPECT_EQ(entrar("lia@x.example", "certa1").codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");
}

// A refresh token left on a lost device stops working after 90 days without use; one in use
// keeps working.
TEST_F(LimitesTeste, RefreshSemUsoPor90DiasExpira) {
  const std::string refresh = entrar("lia@x.example", "certa1").corpo["refreshToken"];
  auto renovar = [&] {
    return cliente_.post_form("/v1/token", {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  };
  for (int vez = 0; vez < 3; ++vez) {
    identidade_.relogio().avancar(std::chrono::hours(24 * 80));
    EXPECT_EQ(renovar().status, 200) << vez;
  }
  identidade_.relogio().avancar(std::chrono::hours(24 * 90));
  EXPECT_EQ(renovar().codigo_erro(), "INVALID_REFRESH_TOKEN");
}

TEST(LimitesCadastro, CadastrosDeUmEnderecoSaoLimitados) {
  ConfigIdentidade config;
  config.cadastros_por_hora = 3;
  IdentidadeEmTeste identidade(config);
  Cliente cliente = identidade.cliente();
  auto cadastrar = [&](int i) {
    return cliente.post_json("/v1/accounts:signUp",
                             cadastro("c" + std::to_string(i) + "@x.example", "123456"));
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cadastrar(i).status, 200);
  EXPECT_EQ(cadastrar(3).codigo_erro(), "TOO_MANY_ATTEMPTS_TRY_LATER");
  identidade.relogio().avancar(std::chrono::hours(1));
  EXPECT_EQ(cadastrar(4).status, 200);
}

// Behind a trusted proxy the limits count the address the proxy appended last to
// X-Forwarded-For; what a client writes there itself, or sends past no trusted proxy, counts
// for nothing.
TEST(LimitesCadastro, AtrasDeUmProxyConfiavelContamOEnderecoDoCliente) {
  struct Caso {
    std::vector<std::string> proxies;
    std::string encaminhado;  // X-Forwarded-For of the sign-up after the limit
    bool bloqueado;
  };
  const Caso casos[] = {
      {{"127.0.0.1"}, "10.0.0.2", false},
      {{"127.0.0.1"}, "10.0.0.1", true},
      {{"127.0.0.1"}, "10.0.0.2, 10.0.0.1", true},
      {{"::1", "127.0.0.1"}, " 10.0.0.2 ", false},
      {{}, "10.0.0.2", true},
      {{"192.0.2.1"}, "10.0.0.2", true},
  };
  int conta = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.encaminhado + (caso.proxies.empty() ? " (no proxy)" : " via " + caso.proxies.back()));
    ConfigIdentidade config;
    config.cadastros_por_hora = 2;
    config.proxies_confiaveis = caso.proxies;
    IdentidadeEmTeste identidade(config);
    httplib::Client cliente(identidade.url());
    auto cadastrar = [&](const std::string& encaminhado) {
      return converter(cliente.Post(
          "/v1/accounts:signUp?key=lumaris-local", {{"X-Forwarded-For", encaminhado}},
          cadastro("p" + std::to_string(++conta) + "@x.example", "123456").dump(), "application/json"));
    };
    for (int i = 0; i < 2; ++i) ASSERT_EQ(cadastrar("203.0.113.9, 10.0.0.1").status, 200);
    auto resposta = cadastrar(caso.encaminhado);
    EXPECT_EQ(resposta.codigo_erro() == "TOO_MANY_ATTEMPTS_TRY_LATER", caso.bloqueado) << resposta.bruto;
  }
}

TEST(LimitadorTentativasTeste, MemoriaLimitadaDescartaOMaisAntigo) {
  using namespace std::chrono;
  lumaris::teste::PastaTemporaria pasta;
  BancoEmTeste banco_em_teste(pasta.caminho());
  auto banco = banco_em_teste.abrir();
  identidade::LimitadorTentativas limitador(*banco, "teste", 2, minutes(15), 3);
  // Another rule on the same database keeps counts of its own.
  identidade::LimitadorTentativas outro(*banco, "outro", 1, minutes(15), 3);
  outro.registrar_falha("a", system_clock::now());
  auto t0 = system_clock::now();
  for (const char* chave : {"a", "b", "c"}) {
    limitador.registrar_falha(chave, t0);
    limitador.registrar_falha(chave, t0);
  }
  limitador.registrar_falha("a", t0);  // counts on the existing entry
  EXPECT_EQ(limitador.chaves_guardadas(), 3u);
  EXPECT_TRUE(limitador.bloqueado("a", t0));

  // Full: a new key pushes out the oldest one.
  limitador.registrar_falha("d", t0 + seconds(1));
  EXPECT_EQ(limitador.chaves_guardadas(), 3u);

  // Entries past their window are dropped first, and count as unblocked.
  limitador.registrar_falha("e", t0 + minutes(16));
  EXPECT_LE(limitador.chaves_guardadas(), 2u);
  EXPECT_FALSE(limitador.bloqueado("b", t0 + minutes(16)));
  EXPECT_FALSE(limitador.bloqueado("e", t0 + minutes(16)));

  for (int i = 0; i < 1000; ++i) limitador.registrar_falha("x" + std::to_string(i), t0 + minutes(16));
  EXPECT_EQ(limitador.chaves_guardadas(), 3u);
  EXPECT_EQ(outro.chaves_guardadas(), 1u);
  EXPECT_TRUE(outro.bloqueado("a", t0));
}

// Keys come from outside (behind a trusted proxy, the end of X-Forwarded-For): whatever their
// length or bytes, each is counted on its own, on either engine.
TEST(LimitadorTentativasTeste, ChavesDeQualquerTamanhoOuByteContamCadaUmaPorSi) {
  using namespace std::chrono;
  lumaris::teste::PastaTemporaria pasta;
  BancoEmTeste banco_em_teste(pasta.caminho());
  auto banco = banco_em_teste.abrir();
  identidade::LimitadorTentativas limitador(*banco, "teste", 2, minutes(15), 100);
  const std::string longa(600, '9');
  const std::string chaves[] = {
      longa, longa + "0", "\xff\xfe 10.0.0.1", std::string("a\0b", 3), "a", "joão@escola.example 10.0.0.1"};
  const auto t0 = system_clock::now();
  for (const auto& chave : chaves) limitador.registrar_falha(chave, t0);
  for (const auto& chave : chaves) EXPECT_FALSE(limitador.bloqueado(chave, t0)) << chave;
  for (const auto& chave : chaves) limitador.registrar_falha(chave, t0);
  for (const auto& chave : chaves) EXPECT_TRUE(limitador.bloqueado(chave, t0)) << chave;
  EXPECT_EQ(limitador.chaves_guardadas(), std::size(chaves));
  limitador.esquecer(longa);
  EXPECT_FALSE(limitador.bloqueado(longa, t0));
  EXPECT_TRUE(limitador.bloqueado(longa + "0", t0));
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
