/*
 * Checks how settings files are read and merged, and where the program looks for them and creates
 * its folder. The fixture writes a configuration file into a temporary folder and loads it, while
 * a table of contents fixes the value, warnings and errors each one must give. Errors stand for
 * addresses and certificate files that are refused, warnings for content that cannot be used and
 * leaves the defaults or earlier settings in place. The last two tests work on paths alone and on
 * folder permissions, with no settings loaded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "backend/configuracao.h"
#include "lumaris_teste/servidor_local.h"

namespace lumaris {
namespace {

// One row looks at a single setting, chosen by a pointer to member, so one loop can check a
// different field for each row.
struct CasoConfiguracao {
  const char* nome;
  const char* conteudo;  // nullptr: no file at all
  std::string Configuracao::*campo;
  std::string esperado;
  int avisos;
  std::vector<std::string> trechos_de_erro;  // one error per entry, containing this text
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts with a temporary folder of
// its own.
class ConfiguracaoTeste : public ::testing::Test {
 protected:
  // A null `conteudo` writes nothing, which is not the same as "": an absent file gives no
  // warning, an empty one gives one.
  ResultadoConfiguracao carregar(const char* conteudo) {
    const auto arquivo = pasta_.caminho() / "configuracao.json";
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before it is loaded. Opening it also truncates what an earlier call wrote.
    if (conteudo) std::ofstream(arquivo) << conteudo;
    return carregar_configuracao(arquivo);
  }
  teste::PastaTemporaria pasta_;
};

TEST_F(ConfiguracaoTeste, ConteudosDoArquivo) {
  // Expected defaults come from a fresh object, so changing a default does not mean editing the
  // table.
  const Configuracao padrao;
  const std::vector<CasoConfiguracao> casos = {
      {"sem arquivo", nullptr, &Configuracao::BASE_URL, padrao.BASE_URL, 0, {}},
      {"objeto vazio", "{}", &Configuracao::TOKEN_URL, padrao.TOKEN_URL, 0, {}},
      {"https aceito",
       R"({"BASE_URL": "https://exemplo.com.br/orvane/api"})",
       &Configuracao::BASE_URL,
       "https://exemplo.com.br/orvane/api",
       0,
       {}},
      {"esquema em maiusculas",
       R"({"BASE_URL": "HTTPS://exemplo.com.br/api"})",
       &Configuracao::BASE_URL,
       "HTTPS://exemplo.com.br/api",
       0,
       {}},
      {"membros sem endereco",
       R"({"FIREBASE_API_KEY": "AIzaX", "GOOGLE_CLIENT_ID": "id.apps"})",
       &Configuracao::GOOGLE_CLIENT_ID,
       "id.apps",
       0,
       {}},
      {"membro desconhecido ignorado",
       R"({"OUTRA": 1, "FIREBASE_API_KEY": "k"})",
       &Configuracao::FIREBASE_API_KEY,
       "k",
       0,
       {}},
      {"http em 127.0.0.1",
       R"({"BASE_URL": "http://127.0.0.1:9000/orvane/api"})",
       &Configuracao::BASE_URL,
       "http://127.0.0.1:9000/orvane/api",
       0,
       {}},
      {"http em 127.8.9.10",
       R"({"IDENTITY_URL": "http://127.8.9.10/v1/accounts"})",
       &Configuracao::IDENTITY_URL,
       "http://127.8.9.10/v1/accounts",
       0,
       {}},
      {"http em localhost",
       R"({"TOKEN_URL": "http://LocalHost:8080/v1/token"})",
       &Configuracao::TOKEN_URL,
       "http://LocalHost:8080/v1/token",
       0,
       {}},
      {"http em ::1",
       R"({"GOOGLE_OAUTH_URL": "http://[::1]:8080"})",
       &Configuracao::GOOGLE_OAUTH_URL,
       "http://[::1]:8080",
       0,
       {}},
      {"http em outro host",
       R"({"BASE_URL": "http://exemplo.com.br/orvane/api"})",
       &Configuracao::BASE_URL,
       "http://exemplo.com.br/orvane/api",
       0,
       {"BASE_URL"}},
      {"http em host que so comeca com 127",
       R"({"TOKEN_URL": "http://127.0.0.1.exemplo.com/v1/token"})",
       &Configuracao::TOKEN_URL,
       "http://127.0.0.1.exemplo.com/v1/token",
       0,
       {"TOKEN_URL"}},
      {"http com usuario enganoso",
       R"({"IDENTITY_URL": "http://127.0.0.1@exemplo.com/v1/accounts"})",
       &Configuracao::IDENTITY_URL,
       "http://127.0.0.1@exemplo.com/v1/accounts",
       0,
       {"IDENTITY_URL"}},
      {"http em endereco de rede local",
       R"({"GOOGLE_OAUTH_URL": "http://192.168.0.10"})",
       &Configuracao::GOOGLE_OAUTH_URL,
       "http://192.168.0.10",
       0,
       {"GOOGLE_OAUTH_URL"}},
      {"outro esquema",
       R"({"BASE_URL": "ftp://exemplo.com.br"})",
       &Configuracao::BASE_URL,
       "ftp://exemplo.com.br",
       0,
       {"BASE_URL"}},
      {"sem host",
       R"({"TOKEN_URL": "https:///v1/token"})",
       &Configuracao::TOKEN_URL,
       "https:///v1/token",
       0,
       {"TOKEN_URL"}},
      {"dois enderecos ruins",
       R"({"BASE_URL": "http://a.com", "IDENTITY_URL": "x"})",
       &Configuracao::BASE_URL,
       "http://a.com",
       0,
       {"BASE_URL", "IDENTITY_URL"}},
      {"paginas do navegador nao sao conferidas",
       R"({"GOOGLE_DEVICE_PAGE_URL": "http://exemplo.com/device"})",
       &Configuracao::GOOGLE_DEVICE_PAGE_URL,
       "http://exemplo.com/device",
       0,
       {}},
      {"tipo errado",
       R"({"BASE_URL": 42, "FIREBASE_API_KEY": "k"})",
       &Configuracao::BASE_URL,
       padrao.BASE_URL,
       1,
       {}},
      {"tipo errado nao apaga os outros",
       R"({"BASE_URL": null, "FIREBASE_API_KEY": "k"})",
       &Configuracao::FIREBASE_API_KEY,
       "k",
       1,
       {}},
      {"JSON invalido",
       R"({"BASE_URL": "https://exemplo.com",)",
       &Configuracao::BASE_URL,
       padrao.BASE_URL,
       1,
       {}},
      {"arquivo vazio", "", &Configuracao::BASE_URL, padrao.BASE_URL, 1, {}},
      {"nao e objeto", R"(["https://exemplo.com"])", &Configuracao::BASE_URL, padrao.BASE_URL, 1, {}},
      {"CA_FILE inexistente",
       R"({"CA_FILE": "/nao/existe/ca.pem"})",
       &Configuracao::CA_FILE,
       "/nao/existe/ca.pem",
       0,
       {"CA_FILE"}},
  };
  for (const auto& caso : casos) {
    // Names the row in each failure message, since all rows fail on the same lines.
    SCOPED_TRACE(caso.nome);
    auto resultado = carregar(caso.conteudo);
    EXPECT_EQ(resultado.configuracao.*caso.campo, caso.esperado);
    EXPECT_EQ(resultado.avisos.size(), static_cast<size_t>(caso.avisos));
    // Must be an ASSERT: the loop below indexes `erros` by the expected count, and a shorter list
    // would be read past its end.
    ASSERT_EQ(resultado.erros.size(), caso.trechos_de_erro.size());
    for (size_t i = 0; i < caso.trechos_de_erro.size(); ++i) {
      // Errors are matched by position, so their order counts: "dois enderecos ruins" needs
      // BASE_URL first and IDENTITY_URL second.
      EXPECT_NE(resultado.erros[i].find(caso.trechos_de_erro[i]), std::string::npos) << resultado.erros[i];
    }
    // Leaves no file for the next row, so a row with nullptr tests a missing file wherever it
    // stands in the table.
    std::filesystem::remove(pasta_.caminho() / "configuracao.json");
  }
}

// A warning has to name what the student must look at: the file when the JSON is broken, the
// member when its type is wrong. The HTTPS error is compared whole, so a change of wording must be
// made here too.
TEST_F(ConfiguracaoTeste, MensagensNomeiamOProblema) {
  auto invalido = carregar("{nao e json");
  ASSERT_EQ(invalido.avisos.size(), 1u);
  EXPECT_NE(invalido.avisos[0].find("configuracao.json"), std::string::npos);

  auto tipo = carregar(R"({"TOKEN_URL": ["x"]})");
  ASSERT_EQ(tipo.avisos.size(), 1u);
  EXPECT_NE(tipo.avisos[0].find("TOKEN_URL"), std::string::npos);

  auto http = carregar(R"({"BASE_URL": "http://exemplo.com"})");
  ASSERT_EQ(http.erros.size(), 1u);
  EXPECT_EQ(
      http.erros[0],
      "A configuração BASE_URL (\"http://exemplo.com\") precisa usar HTTPS (http:// só é aceito para este "
      "computador).");
}

TEST_F(ConfiguracaoTeste, CaFileRelativoAoArquivoDeConfiguracao) {
  // The file holds only the opening line of a certificate, so this test asks for a file that
  // exists, not for one that parses.
  std::ofstream(pasta_.caminho() / "raizes.pem") << "-----BEGIN CERTIFICATE-----\n";
  auto resultado = carregar(R"({"CA_FILE": "raizes.pem"})");
  EXPECT_TRUE(resultado.erros.empty());
  EXPECT_EQ(resultado.configuracao.CA_FILE, (pasta_.caminho() / "raizes.pem").string());

  // A path that exists but is a folder is refused like a missing one.
  std::filesystem::create_directory(pasta_.caminho() / "pasta");
  auto pasta = carregar(R"({"CA_FILE": "pasta"})");
  ASSERT_EQ(pasta.erros.size(), 1u);
  EXPECT_NE(pasta.erros[0].find("CA_FILE"), std::string::npos);
}

// The list goes from the general file to the particular one: a later file replaces only the
// members it names, and the others keep the value of the earlier file.
TEST_F(ConfiguracaoTeste, ArquivoDaEscolaDepoisODoAluno) {
  std::filesystem::create_directory(pasta_.caminho() / "escola");
  const auto escola = pasta_.caminho() / "escola" / "configuracao.json";
  const auto aluno = pasta_.caminho() / "configuracao.json";
  std::ofstream(pasta_.caminho() / "escola" / "raizes.pem") << "-----BEGIN CERTIFICATE-----\n";
  std::ofstream(escola)
      << R"({"BASE_URL": "https://escola.example.org/api", "GOOGLE_CLIENT_ID": "escola.apps",
                              "CA_FILE": "raizes.pem"})";
  std::ofstream(aluno) << R"({"BASE_URL": "https://outra.example.org/api"})";

  // BASE_URL is in both files and comes from the second; GOOGLE_CLIENT_ID is only in the first and
  // survives.
  const auto lido = carregar_configuracao(std::vector{escola, aluno});
  EXPECT_TRUE(lido.erros.empty());
  EXPECT_TRUE(lido.avisos.empty());
  EXPECT_EQ(lido.configuracao.BASE_URL, "https://outra.example.org/api");
  EXPECT_EQ(lido.configuracao.GOOGLE_CLIENT_ID, "escola.apps");
  // Relative to the file that named it, not to the student's file.
  EXPECT_EQ(lido.configuracao.CA_FILE, (pasta_.caminho() / "escola" / "raizes.pem").string());

  // A broken file of the student's keeps the school's settings.
  std::ofstream(aluno, std::ios::trunc) << "{ quebrado";
  // The unreadable second file costs one warning and contributes nothing, so BASE_URL goes back to
  // the school's address.
  const auto quebrado = carregar_configuracao(std::vector{escola, aluno});
  ASSERT_EQ(quebrado.avisos.size(), 1u);
  EXPECT_EQ(quebrado.configuracao.BASE_URL, "https://escola.example.org/api");
}

// A program in a writable place keeps its settings beside itself; an installed one reads the
// system file first and then the user's.
TEST(LocaisPrograma, PastaGravavelOuConfiguracaoDoUsuario) {
  teste::PastaTemporaria pasta;
  // Neither `bin` nor the program is created: the expected folder is two levels above this path,
  // the temporary folder, which can be written.
  const auto gravavel = pasta.caminho() / "bin" / "lumaris";
  // A folder that does not exist cannot be written, as /usr cannot by a student.
  const std::filesystem::path instalado = "/nao-existe/lumaris/bin/lumaris";
  const std::filesystem::path sistema = "/etc/lumaris/configuracao.json";
  // `xdg` and `home` are passed as values in place of environment variables, with nullptr for one
  // that is not set.
  struct Caso {
    const char* nome;
    std::filesystem::path executavel;
    const char* xdg;
    const char* home;
    std::filesystem::path pasta;
    std::vector<std::filesystem::path> configuracoes;
  };
  // A relative XDG value such as "cfg" is ignored and the home folder is used, as when it is
  // unset. With neither, the program's own folder is the last resort, and the system file drops
  // out of the list.
  const std::vector<Caso> casos = {
      {"copia portatil",
       gravavel,
       "/x",
       "/casa/lia",
       pasta.caminho(),
       {pasta.caminho() / "configuracao.json"}},
      {"instalado com XDG",
       instalado,
       "/x",
       "/casa/lia",
       "/x/lumaris",
       {sistema, "/x/lumaris/configuracao.json"}},
      {"XDG relativo",
       instalado,
       "cfg",
       "/casa/lia",
       "/casa/lia/.config/lumaris",
       {sistema, "/casa/lia/.config/lumaris/configuracao.json"}},
      {"sem XDG",
       instalado,
       nullptr,
       "/casa/lia",
       "/casa/lia/.config/lumaris",
       {sistema, "/casa/lia/.config/lumaris/configuracao.json"}},
      {"sem casa",
       instalado,
       nullptr,
       nullptr,
       "/nao-existe/lumaris",
       {"/nao-existe/lumaris/configuracao.json"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const auto locais = locais_do_programa(caso.executavel, caso.xdg, caso.home, sistema);
    EXPECT_EQ(locais.pasta, caso.pasta);
    EXPECT_EQ(locais.configuracoes, caso.configuracoes);
    // Two files mean system plus user, which is the installed case; a single file means the
    // program uses its own folder.
    EXPECT_EQ(locais.instalado, caso.configuracoes.size() == 2);
  }
}

TEST(LocaisPrograma, PastaPrivadaCriadaComModo0700) {
  teste::PastaTemporaria pasta;
  const auto alvo = pasta.caminho() / ".config" / "lumaris";
  ASSERT_EQ(criar_pasta_privada(alvo), "");
  // The parent is checked as well, because `.config` did not exist either and has to be created
  // just as private.
  for (const auto& criada : {pasta.caminho() / ".config", alvo}) {
    struct stat info {};
    ASSERT_EQ(::stat(criada.c_str(), &info), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type, which would
    // make the comparison with 0700 fail.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << criada;
  }
  EXPECT_EQ(criar_pasta_privada(alvo), "") << "an existing folder is fine";

  // A regular file in the middle of the path makes creation impossible, even for an administrator,
  // so the result must be a message and not "".
  std::ofstream(pasta.caminho() / "arquivo") << "x";
  EXPECT_NE(criar_pasta_privada(pasta.caminho() / "arquivo" / "lumaris"), "");
}

}  // namespace
}  // namespace lumaris
