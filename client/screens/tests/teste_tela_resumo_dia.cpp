// The day summary: one reading of the clock, the day's tasks as texts, the failure box.
#include <algorithm>
#include <atomic>

#include "apoio_telas.h"
#include "instante_local.h"
#include "screens/lista_rolavel.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_resumo_dia.h"

namespace lumaris::teste {
namespace {

// Opens the day summary with a replaceable clock and checks the date shown, the request sent and
// the text of each task. The fixture builds the screen itself through mostrar_tela so that it can
// pass in that clock; the last test goes through the dashboard's button and uses the machine's
// time. The list loads after the screen appears, so tests wait for it before reading its texts.
// Scripted answers cover odd replies and the failure, while the first test creates its tasks on
// the server.
const std::string kVazio = "Nenhuma tarefa com entrega pra hoje. 🎉";

class TelaResumoDiaTeste : public TelaTeste {
 protected:
  // The screen opened one second before midnight of 5 March 2025; any later reading of the
  // clock would already be the 6th.
  TelaResumoDia* abrir() {
    // Reset before the screen is built, so that each opening gets the instant before midnight even
    // when a test opens it several times.
    leituras_ = 0;
    janela_->mostrar_tela([this](wxWindow* pai, JanelaPrincipal& janela) -> wxWindow* {
      return new TelaResumoDia(pai, janela, [this] {
        // The post-increment compares the old count: the first call sees 0 and gives 23:59:59 on
        // the 5th, the second sees 1 and gives the 6th.
        return leituras_++ == 0 ? instante_local(2025, 3, 5, 23, 59, 59)
                                : instante_local(2025, 3, 6, 0, 0, 1);
      });
    });
    return tela<TelaResumoDia>();
  }
  ListaRolavel* lista() { return todos<ListaRolavel>(janela_->painel_atual()).front(); }
  std::vector<std::string> textos() {
    std::vector<std::string> vistos;
    for (auto* texto : todos<wxTextCtrl>(lista())) {
      // Each text must also be its own accessible name, so this is checked wherever the texts are
      // read.
      EXPECT_EQ(texto->GetName(), texto->GetValue());
      vistos.push_back(ui::utf8(texto->GetValue()));
    }
    return vistos;
  }
  void criar_tarefa(const std::string& caderno, const std::string& titulo, const std::string& data) {
    post("paginas/criar.php", {{"cadernoId", caderno},
                               {"titulo", titulo},
                               {"conteudo", ""},
                               {"tipo", "tarefa"},
                               {"dataEntrega", data}});
  }

  std::atomic<int> leituras_{0};
};

TEST_F(TelaResumoDiaTeste, MostraAsTarefasDoDiaEmQueAbriu) {
  entrar_com_conta_nova();
  const std::string quimica = criar_caderno("Química");
  const std::string artes = criar_caderno("Artes & Ofícios");
  criar_tarefa(quimica, "Relatório", "2025-03-05");
  criar_tarefa(artes, "Maquete", "2025-03-05");
  // Due on the 6th, so it would turn up in the list if the request used a second reading of the
  // clock.
  criar_tarefa(quimica, "Prova de amanhã", "2025-03-06");

  auto* painel = abrir();
  ASSERT_NE(painel, nullptr);
  EXPECT_EQ(painel->GetBackgroundColour(), ui::COR_FUNDO);
  EXPECT_EQ(rotulos_dos_botoes(painel), std::vector<std::string>{"← Mochila"});
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel, "← Mochila"));
  auto* titulo = texto_fixo(painel, "Resumo do dia");
  ASSERT_NE(titulo, nullptr);
  EXPECT_EQ(titulo->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  auto* data = texto_fixo(painel, "05/03/2025");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetForegroundColour(), ui::COR_TEXTO_SECUNDARIO);
  EXPECT_NE(data->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);

  ASSERT_TRUE(esperar_lista_carregada());
  // Both the date line and the request come from the one reading before midnight.
  EXPECT_EQ(leituras_, 1);
  auto vistos = textos();
  // Sorted because this test does not fix the order in which the server returns the tasks.
  std::sort(vistos.begin(), vistos.end());
  EXPECT_EQ(vistos, (std::vector<std::string>{"Maquete — Artes & Ofícios", "Relatório — Química"}));
  // The texts stand on the screen's background, not on the toolkit's grey.
  for (auto* texto : todos<wxTextCtrl>(lista())) EXPECT_EQ(texto->GetBackgroundColour(), ui::COR_FUNDO);
  // Nobody moved after arriving, so the first task takes the focus and is read out.
  EXPECT_TRUE(esperar_ate([&] { return wxWindow::FindFocus() == todos<wxTextCtrl>(lista()).front(); }));
  EXPECT_EQ(anunciado(lista()), ui::utf8(todos<wxTextCtrl>(lista()).front()->GetValue()));
}

TEST_F(TelaResumoDiaTeste, TextosDeCadaResposta) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  struct Caso {
    const char* resposta;
    // The expected texts, in the order of the answer. An empty, absent or null list gives the one
    // empty-day text. The notebook follows the title after a dash; when its name is empty or
    // absent the dash goes too, so "Lista" stands alone. A missing title keeps the dash: " —
    // Artes".
    std::vector<std::string> textos;
  } casos[] = {
      {R"({"tarefas":[]})", {kVazio}},
      {R"({})", {kVazio}},
      {R"({"tarefas":null})", {kVazio}},
      {R"({"tarefas":[{"titulo":"Prova","nomeCaderno":"Química"},{"titulo":"Lista","nomeCaderno":""},
                      {"titulo":"Leitura"},{"nomeCaderno":"Artes"}]})",
       {"Prova — Química", "Lista", "Leitura", " — Artes"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.resposta);
    backend.responder("resumo/dia.php", 200, Json::parse(caso.resposta));
    ASSERT_NE(abrir(), nullptr);
    ASSERT_TRUE(esperar_lista_carregada());
    EXPECT_EQ(textos(), caso.textos);
    // Focused and said: the reader would take the new text's focus silently.
    EXPECT_EQ(anunciado(lista()), caso.textos.front());
  }
  for (const auto& pedido : backend.pedidos("resumo/dia.php")) {
    EXPECT_EQ(pedido.metodo, "GET");
    // The date is the only parameter, and every opening must have asked for the 5th.
    EXPECT_EQ(pedido.consulta.size(), 1u);
    EXPECT_EQ(pedido.consulta.find("data")->second, "2025-03-05");
  }
}

TEST_F(TelaResumoDiaTeste, FalhaDeixaOCarregandoEVoltaParaAMochila) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("resumo/dia.php", 500, Json::parse(R"({"sucesso":false,"erro":"Serviço fora do ar"})"));
  // Needed for the end of the test, where going back opens the dashboard and loads its notebooks.
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[]})"));

  CaixaVista erro;
  // Declared outside the step because the panel is used again after the box, to press its back
  // button.
  TelaResumoDia* painel = nullptr;
  auto passo = [&] {
    painel = abrir();
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Serviço fora do ar");
  // Runs what is still pending after the box, so the checks below see the list in its final state.
  processar_eventos();
  EXPECT_NE(campo(lista(), "Carregando..."), nullptr);
  EXPECT_EQ(todos<wxTextCtrl>(lista()).size(), 1u);  // the placeholder alone

  clicar(botao(painel, "← Mochila"));
  EXPECT_NE(tela<TelaDashboard>(), nullptr);
}

TEST_F(TelaResumoDiaTeste, BotaoDoDashboardAbreOResumoDeHoje) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[]})"));
  backend.responder("resumo/dia.php", 200, Json::parse(R"({"tarefas":[]})"));
  janela_->ir_para_dashboard();
  // The date is taken before and after the press, so a midnight in between does not fail the test:
  // the request may carry either day.
  const std::string antes = regras::data_iso(regras::data_local(std::chrono::system_clock::now()));
  clicar(botao(janela_->painel_atual(), "Resumo do dia"));
  const std::string depois = regras::data_iso(regras::data_local(std::chrono::system_clock::now()));
  auto* painel = tela<TelaResumoDia>();
  ASSERT_NE(painel, nullptr);
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel, "← Mochila"));
  ASSERT_TRUE(esperar_ate([&] { return !backend.pedidos("resumo/dia.php").empty(); }));
  // The machine's own date, in both forms.
  const std::string pedida = backend.pedidos("resumo/dia.php")[0].consulta.find("data")->second;
  EXPECT_TRUE(pedida == antes || pedida == depois) << pedida;
  // Ensures the ten characters that the substr calls below cut up; a start position past the end
  // would throw.
  ASSERT_EQ(pedida.size(), 10u);
  // Turns the requested date round into the form shown: "2025-03-05" gives "05", "03" and "2025",
  // hence "05/03/2025". The screen must show the same day that it asked for.
  EXPECT_NE(texto_fixo(painel, pedida.substr(8, 2) + "/" + pedida.substr(5, 2) + "/" + pedida.substr(0, 4)),
            nullptr);
}

}  // namespace
}  // namespace lumaris::teste
