// The app password is kept encrypted with the key in the data folder, and share tokens only
// as hashes: nothing in the database alone opens a mailbox or a link.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "apoio.h"
#include "comum/cofre.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

std::string conteudo_da_pasta(const std::filesystem::path& pasta) {
  std::string tudo;
  for (const auto& entrada : std::filesystem::recursive_directory_iterator(pasta)) {
    if (!entrada.is_regular_file()) continue;
    std::ifstream in(entrada.path(), std::ios::binary);
    std::ostringstream texto;
    texto << in.rdbuf();
    tudo += texto.str();
  }
  return tudo;
}

std::string chave_guardada(const std::filesystem::path& pasta, const std::string& uid) {
  return consultar_banco(pasta, "SELECT chave_app_cifrada FROM contas WHERE dono = $1", uid);
}

unsigned modo(const std::filesystem::path& caminho) {
  struct stat info {};
  EXPECT_EQ(::stat(caminho.c_str(), &info), 0) << caminho;
  return info.st_mode & 0777;
}

TEST(Segredos, ChaveDoAppGuardadaCifradaEPastaSoDoDono) {
  PastaTemporaria base;
  const auto pasta = base.caminho() / "dados";
  const std::string senha_app = "qwer tyui opas dfgh";
  std::string uid;
  std::string guardada_primeira;
  std::unique_ptr<Aluno> dono;
  {
    ServidorLocal servidor({}, pasta);
    dono = std::make_unique<Aluno>(servidor.url(), "cofre@escola.test");
    auto& aluno = *dono;
    uid = aluno.uid();
    espera_sucesso(
        aluno.post("conta/configuracoes.php", {{"emailRemetente", "a@gmail.com"}, {"chaveApp", senha_app}}));
    auto lido = aluno.get("conta/configuracoes.php");
    EXPECT_EQ(lido.corpo["configuracoes"]["temChaveApp"], true);
    EXPECT_EQ(lido.texto.find("qwer"), std::string::npos);

    auto link = aluno.post("compartilhar/gerar.php", {{"cadernoId", aluno.criar_caderno("C")}});
    const std::string token = link.corpo["token"];
    // The file while the server runs (WAL) and after it stopped hold neither secret.
    auto arquivos = conteudo_da_pasta(pasta);
    EXPECT_EQ(arquivos.find(senha_app), std::string::npos);
    EXPECT_EQ(arquivos.find(token), std::string::npos);
    guardada_primeira = chave_guardada(pasta, uid);
    // A new key replaces the old with a new ciphertext; an empty one keeps it.
    espera_sucesso(
        aluno.post("conta/configuracoes.php", {{"emailRemetente", "a@gmail.com"}, {"chaveApp", ""}}));
    EXPECT_EQ(chave_guardada(pasta, uid), guardada_primeira);
    espera_sucesso(
        aluno.post("conta/configuracoes.php", {{"emailRemetente", "a@gmail.com"}, {"chaveApp", senha_app}}));
    EXPECT_NE(chave_guardada(pasta, uid), guardada_primeira);
    servidor.parar();
    EXPECT_EQ(conteudo_da_pasta(pasta).find(senha_app), std::string::npos);
    EXPECT_EQ(conteudo_da_pasta(pasta).find(token), std::string::npos);
  }
  EXPECT_EQ(modo(pasta), 0700u);
  EXPECT_EQ(modo(pasta / "cofre.chave"), 0600u);

  // Only the key in that folder opens it; a key made elsewhere does not.
  auto guardada = chave_guardada(pasta, uid);
  ASSERT_FALSE(guardada.empty());
  EXPECT_EQ(servidor::Cofre(pasta / "cofre.chave").decifrar(guardada), senha_app);
  PastaTemporaria outra;
  EXPECT_EQ(servidor::Cofre(outra.caminho() / "cofre.chave").decifrar(guardada), std::nullopt);

  // The key file is read again, not replaced, on the next start.
  ServidorLocal de_novo({}, pasta);
  dono->apontar_para(de_novo.url());
  EXPECT_EQ(dono->get("conta/configuracoes.php").corpo["configuracoes"]["temChaveApp"], true);
  EXPECT_EQ(servidor::Cofre(pasta / "cofre.chave").decifrar(guardada), senha_app);
}

TEST(Segredos, CofreUsaNonceNovoERecusaAlteracoes) {
  PastaTemporaria pasta;
  servidor::Cofre cofre(pasta.caminho() / "cofre.chave");
  auto a = cofre.cifrar("segredo");
  auto b = cofre.cifrar("segredo");
  EXPECT_NE(a, b);
  EXPECT_EQ(cofre.decifrar(a), "segredo");
  EXPECT_EQ(cofre.decifrar(cofre.cifrar("")), "");
  std::string alterado = a;
  alterado[alterado.size() / 2] = alterado[alterado.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(cofre.decifrar(alterado), std::nullopt);
  EXPECT_EQ(cofre.decifrar(a.substr(0, 10)), std::nullopt);
  EXPECT_EQ(cofre.decifrar("não é base64"), std::nullopt);

  // A key file that was cut short is refused rather than silently replaced.
  std::ofstream(pasta.caminho() / "curta.chave") << "curta";
  EXPECT_THROW(servidor::Cofre(pasta.caminho() / "curta.chave"), std::runtime_error);
}

// Instances started together on one new folder: one makes the key, and every other one reads
// that same key whole, never a file still being written.
TEST(Segredos, CofresQueComecamJuntosUsamAMesmaChave) {
  PastaTemporaria pasta;
  for (int rodada = 0; rodada < 40; ++rodada) {
    const auto arquivo = pasta.caminho() / ("cofre-" + std::to_string(rodada) + ".chave");
    std::vector<std::future<std::string>> cifrados;
    for (int i = 0; i < 6; ++i)
      cifrados.push_back(
          std::async(std::launch::async, [&] { return servidor::Cofre(arquivo).cifrar("x"); }));
    const servidor::Cofre depois(arquivo);
    for (auto& cifrado : cifrados) ASSERT_EQ(depois.decifrar(cifrado.get()), "x") << "round " << rodada;
  }
  // Only the key files are left: no temporary file of a round stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta.caminho()), {}), 40);
}

}  // namespace
}  // namespace lumaris::teste
