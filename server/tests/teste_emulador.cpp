// With TOKEN_SOURCE "emulador", the backend accepts the Auth Emulator's tokens for the
// configured project, so the client's tests can sign in there and use this server.
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "apoio.h"

namespace lumaris::teste {
namespace {

TEST(Emulador, TokensDoEmuladorAbremAApi) {
  httplib::Client emulador(url_emulador());
  // The emulator is shared by every test of the run: a fresh address each time.
  const std::string email = "emulador-backend-" + std::to_string(getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                            "@escola.test";
  nlohmann::json corpo = {{"email", email}, {"password", "senha-123"}, {"returnSecureToken", true}};
  auto cadastro = resposta_de(emulador.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=qualquer",
                                            corpo.dump(), "application/json"));
  ASSERT_EQ(cadastro.status, 200) << cadastro.texto;
  const std::string token = cadastro.corpo["idToken"];

  PastaTemporaria pasta;
  auto config = pasta.caminho() / "config.json";
  std::ofstream(config) << R"({"TOKEN_SOURCE": "emulador", "PROJECT_ID": "demo-lumaris"})";
  ServidorLocal servidor({"--config", config.string()});
  httplib::Client cliente(servidor.url());
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto criado = resposta_de(
      cliente.Post("/orvane/api/cadernos/criar.php", auth, R"({"nome": "Do emulador"})", "application/json"));
  espera_sucesso(criado);
  auto lista = resposta_de(cliente.Get("/orvane/api/cadernos/listar.php", auth));
  espera_sucesso(lista);
  ASSERT_EQ(lista.corpo["cadernos"].size(), 1u);
  EXPECT_EQ(lista.corpo["cadernos"][0]["nome"], "Do emulador");

  // The same server still refuses what is not a token of that project.
  httplib::Headers falso = {{"Authorization", "Bearer " + token.substr(0, token.size() / 2)}};
  espera_erro(resposta_de(cliente.Get("/orvane/api/cadernos/listar.php", falso)), 401);
}

}  // namespace
}  // namespace lumaris::teste
