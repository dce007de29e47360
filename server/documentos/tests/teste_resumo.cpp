// The extractive summary on a notebook whose important sentences are known, and the chat
// endpoint's answer, time-out, error and garbage against a scripted loopback service.
#include <gtest/gtest.h>

#include <sstream>

#include "documentos/resumo.h"
#include "servico_resumo_roteiro.h"

namespace lumaris::teste {
namespace {

using documentos::ConfigResumo;
using documentos::DocumentoCaderno;
using documentos::PaginaDocumento;
using documentos::Resumidor;
using documentos::resumo_extrativo;

// Fills PaginaDocumento by position: title, the task, done and late flags as false, both due-date
// texts empty, content last. A field added or moved in that struct changes what these values mean
// here.
PaginaDocumento nota(std::string titulo, std::string conteudo) {
  return {std::move(titulo), false, false, "", "", false, std::move(conteudo)};
}
// Content stays empty, so a task page reaches the summary through its title, dates and flags
// alone. `entrega` is the date as displayed and `ordenavel` the same date as year-month-day; both
// are empty when there is no due date. `atrasada` is set by the caller, not worked out from the
// dates.
PaginaDocumento tarefa(std::string titulo, std::string entrega, std::string ordenavel, bool atrasada,
                       bool concluida = false) {
  return {std::move(titulo), true, concluida, std::move(entrega), std::move(ordenavel), atrasada, ""};
}

// Shared by the extractive and the remote tests, so a change here shifts the page counts, the
// chosen sentences and the pending list that they expect. The tasks are deliberately not in the
// order the summary lists them: the late one is added last and must come out first.
DocumentoCaderno caderno_ciencias() {
  DocumentoCaderno d{"Ciências", "Biologia", "Márcia", {}};
  d.paginas.push_back(nota("Fotossíntese",
                           "A fotossíntese transforma luz em energia química nas folhas. As plantas fazem "
                           "fotossíntese com clorofila e luz. Ontem choveu bastante no caminho.\nA clorofila "
                           "das folhas absorve a luz."));
  d.paginas.push_back(
      nota("Revolução Francesa",
           "A Revolução Francesa começou em 1789. O povo de Paris tomou a Bastilha. Meu irmão "
           "gosta de futebol."));
  d.paginas.push_back(tarefa("Lista de exercícios", "10/03/2026", "2026-03-10", false));
  d.paginas.push_back(tarefa("Redação", "", "", false));
  d.paginas.push_back(tarefa("Maquete", "01/01/2026", "2026-01-01", false, true));
  d.paginas.push_back(tarefa("Trabalho de ciências", "01/02/2026", "2026-02-01", true));
  return d;
}

TEST(ResumoExtrativo, EscolheAsFrasesDoAssuntoEListaAsPendenciasAtrasadasPrimeiro) {
  auto resumo = resumo_extrativo(caderno_ciencias());
  // rfind with position 0 can match only at the start, so this checks a prefix: the summary must
  // open with this sentence. The counts include the finished task: 2 notes + 4 tasks = 6 pages.
  EXPECT_EQ(resumo.rfind("O caderno \"Ciências\", de Biologia, tem 6 páginas: 2 notas e 4 tarefas.\n\n", 0),
            0u)
      << resumo;
  // The two sentences made of the notebook's most frequent words, in their order, under their title.
  EXPECT_NE(resumo.find("\n\nFotossíntese: A fotossíntese transforma luz em energia química nas folhas. As "
                        "plantas fazem fotossíntese com clorofila e luz."),
            std::string::npos)
      << resumo;
  for (const char* desvio : {"choveu", "futebol"})
    EXPECT_EQ(resumo.find(desvio), std::string::npos) << resumo;
  // Four tasks less the finished Maquete leave 3 pending, 1 of them late. Expected order: the late
  // one, then the one with a date, then the one with none, although the notebook holds them as
  // Lista, Redação, Maquete, Trabalho.
  EXPECT_NE(resumo.find("\n\nTarefas pendentes: 3, 1 atrasada.\n"
                        "Trabalho de ciências: atrasada, a entrega era 01/02/2026.\n"
                        "Lista de exercícios: entrega 10/03/2026.\n"
                        "Redação: sem data de entrega."),
            std::string::npos)
      << resumo;
  EXPECT_EQ(resumo.find("Maquete"), std::string::npos) << resumo;
}

TEST(ResumoExtrativo, CadernosSemTextoOuSemPendencias) {
  struct Caso {
    DocumentoCaderno caderno;
    std::string esperado;
  };
  // Compared as whole strings, so spacing and singular forms count too: "1 página", "1 nota",
  // "Tarefa pendente: 1". "sexta" has no sortable form and must still be shown as typed.
  const Caso casos[] = {
      {{"Artes", "", "", {}},
       "O caderno \"Artes\" ainda não tem páginas. Quando você escrever notas ou tarefas nele, o resumo "
       "aparece "
       "aqui."},
      {{"Artes", "", "", {tarefa("Pintura", "sexta", "", false)}},
       "O caderno \"Artes\" tem 1 página: 0 notas e 1 tarefa.\n\nAs páginas ainda não têm texto para "
       "resumir.\n\nTarefa pendente: 1.\nPintura: entrega sexta."},
      {{"Artes", "", "", {nota("Cores", "Azul e amarelo misturados formam verde.")}},
       "O caderno \"Artes\" tem 1 página: 1 nota e 0 tarefas.\n\nCores: Azul e amarelo misturados formam "
       "verde.\n\nNenhuma tarefa pendente."},
  };
  for (const auto& caso : casos) EXPECT_EQ(resumo_extrativo(caso.caderno), caso.esperado);
}

TEST(ResumoExtrativo, TextoParaOModeloRespeitaOLimiteSemCortarCaracteres) {
  // 'ã' is two bytes; a cut between them would send broken UTF-8, whatever the limit's parity.
  DocumentoCaderno d{"Geografia", "", "", {nota("Clima", std::string(4999, 'a'))}};
  for (int i = 0; i < 2000; ++i) d.paginas[0].conteudo += "ã";
  // The content alone is 4999 + 2000 × 2 = 8999 bytes, above all three limits, so each pass must
  // end with the cut notice. 1 << 20 below is far above the whole text, so there the notice must
  // be missing.
  for (std::size_t limite : {100u, 5040u, 5041u}) {
    auto texto = documentos::texto_para_modelo(d, limite);
    // The limit applies to the notebook text without the notice that follows it. Were the notice
    // missing, find would give npos and `corpo` would be the whole text, failing the size check.
    auto corpo = texto.substr(0, texto.find("\n[o restante"));
    EXPECT_LE(corpo.size(), limite);
    EXPECT_NE(texto.find("[o restante do caderno foi cortado]"), std::string::npos);
    // dump() throws on invalid UTF-8 by default, which makes it the check that no character was
    // split.
    EXPECT_NO_THROW((void)nlohmann::json(corpo).dump()) << limite;
  }
  EXPECT_EQ(documentos::texto_para_modelo(d, 1 << 20).find("[o restante"), std::string::npos);
}

// Each test gets a fresh service on its own port, with no requests counted, already accepting
// connections when the test body starts.
class ResumoRemoto : public ::testing::Test {
 protected:
  ConfigResumo config() const {
    // 400 ms is short beside the 10 s for which Modo::Demora can hold a request, so the time-out
    // case ends on the caller's side and quickly.
    return {servico_.url(), "modelo-escola", "sk-segredo-do-teste", std::chrono::milliseconds(400)};
  }
  ServicoResumoRoteiro servico_;
};

TEST_F(ResumoRemoto, UsaARespostaDoModeloComInstrucaoEmPortugues) {
  // The spaces and the line break around the scripted answer must be gone from the result: the
  // model's text is trimmed before use.
  servico_.modo(ServicoResumoRoteiro::Modo::Responde, "  Resumo do modelo: fotossíntese e tarefas.\n");
  std::ostringstream registro;
  Resumidor resumidor(config(), registro);
  EXPECT_EQ(resumidor.resumir(caderno_ciencias()), "Resumo do modelo: fotossíntese e tarefas.");
  EXPECT_TRUE(registro.str().empty()) << registro.str();

  auto pedido = servico_.ultimo_pedido();
  EXPECT_EQ(servico_.ultima_autorizacao(), "Bearer sk-segredo-do-teste");
  EXPECT_EQ(pedido.value("model", ""), "modelo-escola");
  // ASSERT, not EXPECT: the lines below index messages 0 and 1, which is meaningful only for an
  // array of two.
  ASSERT_TRUE(pedido["messages"].is_array() && pedido["messages"].size() == 2) << pedido.dump();
  EXPECT_EQ(pedido["messages"][0].value("role", ""), "system");
  EXPECT_NE(pedido["messages"][0].value("content", "").find("português do Brasil"), std::string::npos);
  auto texto = pedido["messages"][1].value("content", "");
  // The whole notebook, not only what the extractive summary would pick.
  for (const char* trecho : {"Caderno: Ciências", "Página: Fotossíntese (nota)", "Ontem choveu bastante",
                             "Página: Trabalho de ciências (tarefa, entrega 01/02/2026, atrasada)",
                             "Página: Maquete (tarefa, entrega 01/01/2026, concluída)"})
    EXPECT_NE(texto.find(trecho), std::string::npos) << trecho;
}

TEST_F(ResumoRemoto, QualquerFalhaDoModeloDaOResumoExtrativoSemRegistrarAChave) {
  using Modo = ServicoResumoRoteiro::Modo;
  // Each failure is paired with the text its log line must contain. SemTexto is well-formed JSON
  // whose content is three spaces, so blank text has to count as no summary, just like the HTML of
  // Lixo.
  const std::pair<Modo, const char*> casos[] = {{Modo::Demora, "Timeout"},
                                                {Modo::Erro500, "HTTP 500"},
                                                {Modo::Lixo, "no summary text"},
                                                {Modo::SemTexto, "no summary text"}};
  const auto esperado = resumo_extrativo(caderno_ciencias());
  for (const auto& [modo, motivo] : casos) {
    // Safe to switch while the Demora request is still held: the handler copied its mode on
    // arrival, and its wait releases the mutex that modo() takes. The fixture's destructor lets
    // that request go.
    servico_.modo(modo);
    std::ostringstream registro;
    Resumidor resumidor(config(), registro);
    EXPECT_EQ(resumidor.resumir(caderno_ciencias()), esperado) << motivo;
    EXPECT_NE(registro.str().find(motivo), std::string::npos) << registro.str();
    // The log goes to a stream the test owns, so it can prove that neither the key nor the
    // service's address is written when a call fails.
    EXPECT_EQ(registro.str().find("sk-segredo"), std::string::npos) << registro.str();
    EXPECT_EQ(registro.str().find("127.0.0.1"), std::string::npos) << registro.str();
  }
}

TEST_F(ResumoRemoto, SemEnderecoNuncaChamaNinguem) {
  std::ostringstream registro;
  // The service runs but its address is never passed on; the request count of 0 confirms that
  // nothing reached it.
  Resumidor resumidor(ConfigResumo{}, registro);
  EXPECT_EQ(resumidor.resumir(caderno_ciencias()), resumo_extrativo(caderno_ciencias()));
  EXPECT_EQ(servico_.pedidos(), 0);
}

// No fixture, as no scripted service takes part: here the failure comes before any HTTP exchange,
// unlike the error and garbage cases above.
TEST(ResumoRemotoFora, EnderecoQueNaoRespondeTambemCai) {
  // A port nobody listens on: the connection is refused at once.
  std::ostringstream registro;
  Resumidor resumidor({"http://127.0.0.1:1/v1/chat/completions", "m", "", std::chrono::milliseconds(400)},
                      registro);
  EXPECT_EQ(resumidor.resumir(caderno_ciencias()), resumo_extrativo(caderno_ciencias()));
  EXPECT_NE(registro.str().find("summary service failed"), std::string::npos);
}

}  // namespace
}  // namespace lumaris::teste
