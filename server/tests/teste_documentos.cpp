// resumo/ia.php and exportar/pdf.php through a real server: the student's own notebook only, the
// summary without any outside service or from a configured one, and a PDF the tools accept.
#include "../documentos/tests/ferramentas_pdf.h"
#include "../documentos/tests/servico_resumo_roteiro.h"
#include "apoio.h"

namespace lumaris::teste {
namespace {

// Sends HTTP requests to a running backend and checks what comes back: JSON for the summary, raw
// bytes for the PDF, which is handed to PDF tools and read again as text. Tests on this fixture
// open fresh students, so notebooks from one do not show up in another. The test with a configured
// summary service stands apart, because it must write a configuration file before starting a
// server of its own. Due dates lie in 2020, so a task stays overdue whatever day the tests run.
class Documentos : public TesteComServidor {};

TEST_F(Documentos, PdfDoCadernoComPaginasEmOrdemEDatasDoAluno) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Química orgânica", "Exatas", "Célia");
  aluno.criar_pagina(caderno, "Ligações do carbono", "nota", "", "O carbono faz quatro ligações.");
  aluno.criar_pagina(caderno, "Exercícios de nomenclatura", "tarefa", "2020-01-05", "");
  aluno.criar_pagina(caderno, "Feira de ciências", "tarefa", "sexta que vem", "");

  // The request is built by hand with the student's token because the reply to inspect is a PDF
  // body with its own content type, not the JSON the other calls return.
  httplib::Headers cabecalhos = {{"Authorization", "Bearer " + aluno.token()}};
  auto r = aluno.cliente().Get("/orvane/api/exportar/pdf.php", {{"cadernoId", caderno}}, cabecalhos);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  // rfind with position 0 can match only at the very start, so this is a prefix test. It is an
  // ASSERT because the checks below hand these bytes to PDF tools.
  ASSERT_EQ(r->body.rfind("%PDF-", 0), 0u);

  PdfEmDisco pdf(r->body);
  EXPECT_EQ(pdf.verificacao().status, 0);
  EXPECT_NE(pdf.info().find("Title:           Química orgânica"), std::string::npos) << pdf.info();
  EXPECT_EQ(pdf.sumario(), (std::vector<std::string>{"Ligações do carbono", "Exercícios de nomenclatura",
                                                     "Feira de ciências"}));
  std::string faltou;
  // The pieces must appear in this sequence, and faltou names the one that was not found. The ISO
  // date 2020-01-05 is printed as 05/01/2020, while "sexta que vem", which is no date, is printed
  // as typed. The note has no task line to look for.
  EXPECT_TRUE(em_ordem(pdf.texto(),
                       {"Química orgânica", "Matéria: Exatas", "Professor: Célia", "Ligações do carbono",
                        "O carbono faz quatro ligações.", "Exercícios de nomenclatura",
                        "Tarefa · entrega 05/01/2020 · não concluída", "Feira de ciências",
                        "Tarefa · entrega sexta que vem · não concluída"},
                       faltou))
      << faltou << "\n"
      << pdf.texto();
}

TEST_F(Documentos, ResumoSemServicoDeForaNomeiaAsPendencias) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Química");
  aluno.criar_pagina(caderno, "Ligações", "nota", "",
                     "O carbono faz quatro ligações covalentes. Ligações covalentes dividem elétrons.");
  aluno.criar_pagina(caderno, "Lista 3", "tarefa", "2020-01-05", "");
  auto r = aluno.get("resumo/ia.php", {{"cadernoId", caderno}});
  espera_sucesso(r);
  const std::string resumo = r.corpo.value("resumo", "");
  EXPECT_NE(resumo.find("Ligações: O carbono faz quatro ligações covalentes."), std::string::npos) << resumo;
  EXPECT_NE(resumo.find("Lista 3: atrasada, a entrega era 05/01/2020."), std::string::npos) << resumo;

  // A notebook without pages is a success with a sentence of its own, not an error.
  auto vazio = aluno.get("resumo/ia.php", {{"cadernoId", aluno.criar_caderno("Artes")}});
  espera_sucesso(vazio);
  EXPECT_EQ(vazio.corpo.value("resumo", "").rfind("O caderno \"Artes\" ainda não tem páginas.", 0), 0u);
}

TEST_F(Documentos, SoOProprioCadernoEPedidosRuins) {
  auto dona = novo_aluno();
  auto outro = novo_aluno();
  auto caderno = dona.criar_caderno("Particular");
  for (const char* rota : {"resumo/ia.php", "exportar/pdf.php"}) {
    SCOPED_TRACE(rota);
    // Another student's notebook gets the same status and text as an id that does not exist, so
    // the reply does not reveal that the notebook is there.
    espera_erro(outro.get(rota, {{"cadernoId", caderno}}), 404, "Caderno não encontrado.");
    espera_erro(dona.get(rota, {{"cadernoId", "nao-existe"}}), 404, "Caderno não encontrado.");
    espera_erro(dona.get(rota), 400);
    // Sent through the bare client without an Authorization header; the valid id in the query must
    // not be enough.
    espera_erro(resposta_de(dona.cliente().Get(
                    (std::string("/orvane/api/") + rota + "?cadernoId=" + caderno).c_str())),
                401);
    espera_erro(dona.post(rota, {{"cadernoId", caderno}}), 405);
  }
}

// The configured endpoint answers the summary; when it fails the student still gets one.
TEST(DocumentosComModelo, RespostaDoModeloOuOResumoExtrativo) {
  ServicoResumoRoteiro servico;
  PastaTemporaria pasta;
  auto config = pasta.caminho() / "servidor.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server below opens it. The service has to be running by now, since its URL goes
  // into the file.
  std::ofstream(config) << nlohmann::json{
      {"RESUMO_URL", servico.url()},
      {"RESUMO_MODELO", "modelo-local"},
      {"RESUMO_CHAVE",
       "chave-do-modelo"}}.dump();
  ServidorLocal servidor({"--config", config.string()});
  Aluno aluno(servidor.url(), "modelo@escola.test");
  auto caderno = aluno.criar_caderno("Física");
  aluno.criar_pagina(caderno, "Relatório", "tarefa", "2020-01-05", "");

  servico.modo(ServicoResumoRoteiro::Modo::Responde, "Física: falta o relatório, atrasado.");
  EXPECT_EQ(aluno.get("resumo/ia.php", {{"cadernoId", caderno}}).corpo.value("resumo", ""),
            "Física: falta o relatório, atrasado.");
  EXPECT_EQ(servico.ultima_autorizacao(), "Bearer chave-do-modelo");
  EXPECT_NE(servico.ultimo_pedido()["messages"][1].value("content", "").find("Página: Relatório"),
            std::string::npos);

  // Same notebook, service now failing: the reply must turn into the locally built summary, which
  // also shows that the earlier model answer is not served again.
  servico.modo(ServicoResumoRoteiro::Modo::Erro500);
  auto resumo = aluno.get("resumo/ia.php", {{"cadernoId", caderno}}).corpo.value("resumo", "");
  EXPECT_NE(resumo.find("Relatório: atrasada, a entrega era 05/01/2020."), std::string::npos) << resumo;
}

}  // namespace
}  // namespace lumaris::teste
