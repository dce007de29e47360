// The exported PDF's name by Unicode category (under the C locale, where the C library's classes
// know no accented letter), its folder, and a write that never overwrites or leaves half a file.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <lumaris_teste/servidor_local.h>

#include "screens/arquivo_pdf.h"

namespace lumaris::teste {
namespace {

using exportacao::gravar_sem_sobrescrever;
using exportacao::nome_arquivo_pdf;
using exportacao::pasta_exportacao;

std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << in.rdbuf();
  return texto.str();
}

std::set<std::string> arquivos(const std::filesystem::path& pasta) {
  std::set<std::string> nomes;
  for (const auto& item : std::filesystem::directory_iterator(pasta)) nomes.insert(item.path().filename());
  return nomes;
}

TEST(ArquivoPdf, NomePorCategoriaUnicode) {
  const std::pair<std::string, std::string> casos[] = {
      {"Matemática", "Matemática.pdf"},
      {"História 2º ano", "História 2º ano.pdf"},
      {"Prova: cap. 3", "Prova_ cap_ 3.pdf"},
      {"Inglês/Português", "Inglês_Português.pdf"},
      {"Química \U0001F600", "Química _.pdf"},
      {"Mu\u0301sica", "Mu_sica.pdf"},  // a combining accent is no letter
      {"Artes\tvisuais\u00A0e\\mais", "Artes_visuais_e_mais.pdf"},
      {"½ de Ⅻ ao ² e ٣", "½ de Ⅻ ao ² e ٣.pdf"},  // fractions, Roman numerals, superscripts, other digits
      {"日本語_x-y", "日本語_x-y.pdf"},
      {"..", "__.pdf"},
      {"a\xff"
       "b",
       "a_b.pdf"},          // a byte that is not UTF-8
      {"", "Caderno.pdf"},  // never the hidden ".pdf"
  };
  for (const auto& [nome, esperado] : casos) EXPECT_EQ(nome_arquivo_pdf(nome), esperado) << nome;
}

TEST(ArquivoPdf, DownloadsQuandoExisteComoPastaSenaoAPastaPessoal) {
  PastaTemporaria casa;
  EXPECT_EQ(pasta_exportacao(casa.caminho()), casa.caminho());
  std::ofstream(casa.caminho() / "Downloads") << "um arquivo, não uma pasta";
  EXPECT_EQ(pasta_exportacao(casa.caminho()), casa.caminho());
  std::filesystem::remove(casa.caminho() / "Downloads");
  std::filesystem::create_directory(casa.caminho() / "Downloads");
  EXPECT_EQ(pasta_exportacao(casa.caminho()), casa.caminho() / "Downloads");
}

TEST(ArquivoPdf, PastaPessoalDoHomeOuDoSistema) {
  const char* antes = std::getenv("HOME");
  const std::string guardado = antes ? antes : "";
  setenv("HOME", "/tmp/casa-de-teste", 1);
  EXPECT_EQ(exportacao::pasta_pessoal(), "/tmp/casa-de-teste");
  for (const char* sem : {"", "relativo/casa"}) {
    setenv("HOME", sem, 1);
    EXPECT_EQ(exportacao::pasta_pessoal(), getpwuid(getuid())->pw_dir) << sem;
  }
  setenv("HOME", guardado.c_str(), 1);
}

TEST(ArquivoPdf, NuncaSobrescreveNemDeixaArquivoPelaMetade) {
  PastaTemporaria pasta;
  const std::string bytes("%PDF-1.5\n\0\xff binário", 20);
  EXPECT_EQ(gravar_sem_sobrescrever(pasta.caminho(), "Matemática.pdf", bytes),
            pasta.caminho() / "Matemática.pdf");
  EXPECT_EQ(gravar_sem_sobrescrever(pasta.caminho(), "Matemática.pdf", "segundo"),
            pasta.caminho() / "Matemática (2).pdf");
  EXPECT_EQ(gravar_sem_sobrescrever(pasta.caminho(), "Matemática.pdf", "terceiro"),
            pasta.caminho() / "Matemática (3).pdf");
  EXPECT_EQ(ler(pasta.caminho() / "Matemática.pdf"), bytes);
  EXPECT_EQ(ler(pasta.caminho() / "Matemática (2).pdf"), "segundo");
  EXPECT_EQ(arquivos(pasta.caminho()),
            (std::set<std::string>{"Matemática.pdf", "Matemática (2).pdf", "Matemática (3).pdf"}));
  struct stat info {};
  ASSERT_EQ(stat((pasta.caminho() / "Matemática.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Exports of the same notebook at the same moment each keep a file of their own.
  std::vector<std::thread> linhas;
  for (int i = 0; i < 8; ++i)
    linhas.emplace_back(
        [&, i] { gravar_sem_sobrescrever(pasta.caminho(), "Física.pdf", std::to_string(i)); });
  for (auto& t : linhas) t.join();
  std::set<std::string> conteudos;
  for (const auto& nome : arquivos(pasta.caminho()))
    if (nome.rfind("Física", 0) == 0) conteudos.insert(ler(pasta.caminho() / nome));
  EXPECT_EQ(conteudos, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(arquivos(pasta.caminho()).size(), 11u);  // and no temporary file left behind
}

TEST(ArquivoPdf, FalhaDeGravacaoEmPalavrasDoAluno) {
  PastaTemporaria pasta;
  try {
    gravar_sem_sobrescrever(pasta.caminho() / "sumiu", "Artes.pdf", "x");
    ADD_FAILURE() << "no failure";
  } catch (const exportacao::ErroGravacao& erro) {
    EXPECT_EQ(std::string(erro.what()), "Não foi possível salvar o PDF em " +
                                            (pasta.caminho() / "sumiu").string() + ": a pasta não existe.");
  }
  // A name longer than the file system allows: nothing stays behind, not even the temporary file.
  EXPECT_THROW(gravar_sem_sobrescrever(pasta.caminho(), std::string(300, 'a') + ".pdf", "x"),
               exportacao::ErroGravacao);
  EXPECT_TRUE(arquivos(pasta.caminho()).empty());
}

}  // namespace
}  // namespace lumaris::teste
