// The notebook PDF read back with the tools a student or a checker would use.
#include <thread>
#include "documentos/pdf_caderno.h"

#include "ferramentas_pdf.h"

namespace lumaris::teste {
namespace {

using documentos::DocumentoCaderno;
using documentos::PaginaDocumento;

// One generator for the suite, as the server keeps one.
std::string gerar_pdf(const DocumentoCaderno& documento) {
  static const documentos::GeradorPdf gerador;
  return gerador.gerar(documento);
}

DocumentoCaderno caderno_exemplo() {
  DocumentoCaderno d{"Ciências: ação 😀", "Biologia", "Márcia Conceição", {}};
  d.paginas.push_back({"Fotossíntese", false, false, "", "", false,
                       "A clorofila absorve a luz do Sol.\nÁgua e gás carbônico viram açúcar."});
  d.paginas.push_back({"Lista de revisão", true, false, "05/03/2026", "2026-03-05", false,
                       "Estudar para a prova:\n- células e tecidos 🎉\n- o coração\n* a respiração"});
  d.paginas.push_back(
      {"<b>Marcação</b> & <i>", true, true, "", "", false, "<span>não é marcação</span> &amp;"});
  d.paginas.push_back({"Palavra longa", false, false, "", "", false, std::string(400, 'x')});
  return d;
}

TEST(PdfCaderno, EhUmPdfAcessivelComTudoQueOCadernoTem) {
  PdfEmDisco pdf(gerar_pdf(caderno_exemplo()));

  auto verificacao = pdf.verificacao();
  EXPECT_EQ(verificacao.status, 0) << verificacao.texto;
  auto info = pdf.info();
  EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Ciências: ação 😀"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  EXPECT_EQ(pdf.idioma(), "pt-BR");
  EXPECT_EQ(pdf.sumario(), (std::vector<std::string>{"Fotossíntese", "Lista de revisão",
                                                     "<b>Marcação</b> & <i>", "Palavra longa"}));
  for (const char* tipo : {"/Document", "/H1", "/H2", "/P", "/L", "/LI", "/Lbl", "/LBody"})
    EXPECT_TRUE(pdf.tipos_estrutura().count(tipo)) << tipo;

  // Every font embedded: pdffonts' "emb" column says yes on each font line.
  auto fontes = pdf.fontes();
  std::istringstream linhas(fontes);
  std::string linha;
  int contadas = 0;
  for (int n = 0; std::getline(linhas, linha); ++n) {
    if (n < 2) continue;
    EXPECT_NE(linha.find(" yes "), std::string::npos) << linha;
    ++contadas;
  }
  EXPECT_GT(contadas, 0) << fontes;

  // The text in reading order: header, then each page's title, details and content, the markup
  // shown as typed, the emoji kept as text.
  auto texto = pdf.texto();
  std::string faltou;
  EXPECT_TRUE(
      em_ordem(texto,
               {"Ciências: ação 😀", "Matéria: Biologia", "Professor: Márcia Conceição", "Fotossíntese",
                "Nota", "A clorofila absorve a luz do Sol.", "Água e gás carbônico viram açúcar.",
                "Lista de revisão", "Tarefa · entrega 05/03/2026 · não concluída", "células e tecidos 🎉",
                "o coração", "a respiração", "<b>Marcação</b> & <i>", "Tarefa · concluída",
                "<span>não é marcação</span> &amp;", "Palavra longa", "xxxxxxxx"},
               faltou))
      << "missing or out of order: " << faltou << "\n"
      << texto;
}

// The server renders on several workers at once: each render has its own fonts and surface, and
// none disturbs another.
TEST(PdfCaderno, RenderizacoesAoMesmoTempoDaoOMesmoTexto) {
  const auto esperado = PdfEmDisco(gerar_pdf(caderno_exemplo())).texto();
  std::vector<std::string> pdfs(4);
  std::vector<std::thread> linhas;
  for (auto& pdf : pdfs) linhas.emplace_back([&pdf] { pdf = gerar_pdf(caderno_exemplo()); });
  for (auto& t : linhas) t.join();
  for (const auto& pdf : pdfs) {
    PdfEmDisco disco(pdf);
    EXPECT_EQ(disco.verificacao().status, 0);
    EXPECT_EQ(disco.texto(), esperado);
  }
}

TEST(PdfCaderno, CadernoVazioOuSemNomeAindaDaUmPdfValido) {
  for (const auto& [nome, titulo] : {std::pair{"Artes", "Artes"}, std::pair{"", "Caderno"}}) {
    PdfEmDisco pdf(gerar_pdf(DocumentoCaderno{nome, "", "", {}}));
    EXPECT_EQ(pdf.verificacao().status, 0);
    EXPECT_NE(pdf.info().find(std::string("Title:           ") + titulo), std::string::npos) << pdf.info();
    EXPECT_TRUE(pdf.sumario().empty());
    EXPECT_NE(pdf.texto().find("Este caderno ainda não tem páginas."), std::string::npos);
    EXPECT_EQ(pdf.texto().find("Matéria:"), std::string::npos);
  }
}

// The size of a full school year: long accented pages continue across sheets, every title stays
// in order, and the outline still has one entry per notebook page.
TEST(PdfCaderno, CentoECinquentaPaginasLongasQuebramEmFolhas) {
  DocumentoCaderno d{"História do Brasil", "Humanas", "", {}};
  std::string paragrafo;
  for (int i = 0; i < 12; ++i)
    paragrafo += "A abolição da escravatura não encerrou a exclusão, e a educação pública chegou tarde. ";
  std::vector<std::string> titulos;
  for (int i = 1; i <= 150; ++i) {
    titulos.push_back("Aula " + std::to_string(i) + " – Período " + std::to_string(i % 7));
    d.paginas.push_back({titulos.back(), i % 3 == 0, i % 6 == 0, "", "", false,
                         paragrafo + "\nÚltima linha da aula " + std::to_string(i) + "."});
  }
  PdfEmDisco pdf(gerar_pdf(d));
  EXPECT_EQ(pdf.verificacao().status, 0);
  EXPECT_EQ(pdf.idioma(), "pt-BR");
  EXPECT_EQ(pdf.sumario(), titulos);
  auto info = pdf.info();
  auto linha_paginas = info.substr(info.find("Pages:"));
  EXPECT_GT(std::stoi(linha_paginas.substr(6)), 40) << info;

  auto texto = pdf.texto();
  std::vector<std::string> esperados;
  for (int i = 1; i <= 150; ++i) {
    esperados.push_back(titulos[i - 1]);
    esperados.push_back("Última linha da aula " + std::to_string(i) + ".");
  }
  std::string faltou;
  EXPECT_TRUE(em_ordem(texto, esperados, faltou)) << "missing or out of order: " << faltou;
  // The page number is drawn, not written: it never interrupts a sentence read aloud.
  EXPECT_EQ(texto.find("Página 2"), std::string::npos);
}

}  // namespace
}  // namespace lumaris::teste
