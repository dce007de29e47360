// A notebook's page list, the completion toggle, the notebook's deletion and its navigation.
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include <gtk/gtk.h>
#include <wx/weakref.h>

#include "apoio_telas.h"
#include "lumaris_teste/teclado_gtk.h"
#include "screens/lista_rolavel.h"
#include "screens/lista_virtual.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_nova_pagina.h"
#include "screens/tela_pagina.h"

namespace lumaris::teste {
namespace {

const std::string VAZIO = "Esse caderno ainda não tem páginas. Toque em \"+ Nova página\" pra começar.";

class TelaCadernoTeste : public TelaTeste {
 protected:
  TelaCaderno* abrir(const std::string& id, const std::string& nome, const std::string& professor = {}) {
    janela_->ir_para_caderno(id, nome, professor);
    auto* painel = tela<TelaCaderno>();
    EXPECT_NE(painel, nullptr);
    EXPECT_TRUE(esperar_lista_carregada());
    return painel;
  }
  ListaRolavel* lista() { return todos<ListaRolavel>(janela_->painel_atual()).front(); }
  wxCheckBox* checkbox(const std::string& titulo) {
    for (auto* c : todos<wxCheckBox>(lista()))
      if (rotulo(c) == "Marcar \"" + titulo + "\" como concluída") return c;
    return nullptr;
  }
  void criar_pagina(const std::string& caderno, const std::string& titulo, const std::string& tipo,
                    const std::string& data = {}) {
    post("paginas/criar.php", {{"cadernoId", caderno},
                               {"titulo", titulo},
                               {"conteudo", "texto"},
                               {"tipo", tipo},
                               {"dataEntrega", data}});
  }
  Json paginas_no_servidor(const std::string& caderno) {
    return get("paginas/listar.php", {{"cadernoId", caderno}}).value("paginas", Json::array());
  }
};

TEST_F(TelaCadernoTeste, MontagemComProfessorESemPaginas) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Química", "", "Rui");
  auto* painel = abrir(id, "Química", "Rui");
  EXPECT_EQ(painel->GetBackgroundColour(), ui::COR_FUNDO);
  EXPECT_EQ(rotulos_dos_botoes(painel),
            (std::vector<std::string>{"← Mochila", "Resumo IA", "Email", "Exportar PDF", "Compartilhar",
                                      "Excluir", "+ Nova página"}));
  auto* titulo = texto_fixo(painel, "Química");
  ASSERT_NE(titulo, nullptr);
  EXPECT_EQ(titulo->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  ASSERT_NE(campo(painel, "Professor: Rui"), nullptr);
  EXPECT_EQ(ui::utf8(campo(painel, "Professor: Rui")->GetValue()), "Professor: Rui");

  auto textos = todos<wxTextCtrl>(lista());
  ASSERT_EQ(textos.size(), 1u);
  EXPECT_EQ(ui::utf8(textos[0]->GetValue()), VAZIO);
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel, "← Mochila"));

  // Every action stays inside the window, which a sighted keyboard user needs to see the focus.
  const wxRect area(painel->GetClientSize());
  for (const char* acao : {"Resumo IA", "Email", "Exportar PDF", "Compartilhar", "Excluir"}) {
    SCOPED_TRACE(acao);
    wxButton* acao_botao = botao(painel, acao);
    EXPECT_TRUE(area.Contains(acao_botao->GetRect()));
    EXPECT_GE(acao_botao->GetSize().GetWidth(), acao_botao->GetBestSize().GetWidth());
  }
}

TEST_F(TelaCadernoTeste, SemProfessorNaoHaLinhaDoProfessor) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  for (const char* resposta : {R"({})", R"({"paginas":null})", R"({"paginas":[]})"}) {
    SCOPED_TRACE(resposta);
    backend.responder("paginas/listar.php", 200, Json::parse(resposta));
    auto* painel = abrir("c9", "");
    // The only text field is the empty-list text: no empty teacher line.
    auto textos = todos<wxTextCtrl>(painel);
    ASSERT_EQ(textos.size(), 1u);
    EXPECT_EQ(ui::utf8(textos[0]->GetValue()), VAZIO);
  }
  auto pedidos = backend.pedidos("paginas/listar.php");
  ASSERT_FALSE(pedidos.empty());
  EXPECT_EQ(pedidos[0].metodo, "GET");
  EXPECT_EQ(pedidos[0].consulta.find("cadernoId")->second, "c9");
}

TEST_F(TelaCadernoTeste, LinhasDeNotasETarefas) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[
      {"id":"p1","titulo":"Prova","tipo":"tarefa","dataEntrega":"2026-03-10"},
      {"id":"p2","titulo":"Lista 3","tipo":"tarefa","concluida":1,"dataEntrega":""},
      {"id":"p3","titulo":"Resumo","tipo":"nota","dataEntrega":"amanhã"},
      {"id":"p4","titulo":"Maiúscula","tipo":"Tarefa"},
      {"id":"p5","titulo":"Sem tipo"},
      {"id":"p6","titulo":"Tom & Jerry","tipo":"tarefa","concluida":""}]})"));
  abrir("c1", "Química");

  std::vector<std::string> ordem;
  for (wxWindow* controle : todos<wxControl>(lista())) ordem.push_back(rotulo(controle));
  EXPECT_EQ(ordem, (std::vector<std::string>{
                       "Marcar \"Prova\" como concluída",
                       "Prova\nTarefa · entrega 2026-03-10",
                       "Marcar \"Lista 3\" como concluída",
                       "Lista 3\nTarefa",
                       "Resumo\nNota · entrega amanhã",
                       "Maiúscula\nNota",
                       "Sem tipo\nNota",
                       "Marcar \"Tom & Jerry\" como concluída",
                       "Tom & Jerry\nTarefa",
                   }));
  EXPECT_FALSE(checkbox("Prova")->GetValue());
  EXPECT_TRUE(checkbox("Lista 3")->GetValue());
  EXPECT_FALSE(checkbox("Tom & Jerry")->GetValue());
  // Setting the initial states sent nothing.
  EXPECT_TRUE(backend.pedidos("paginas/concluir.php").empty());
}

TEST_F(TelaCadernoTeste, MarcarTarefaGravaNoServidorERecarrega) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Física");
  criar_pagina(id, "Exercícios", "tarefa", "2026-04-01");
  abrir(id, "Física");
  ASSERT_NE(checkbox("Exercícios"), nullptr);
  ASSERT_FALSE(checkbox("Exercícios")->GetValue());

  // A weak reference, not an address: the allocator may give the new check box the old one's.
  wxWeakRef<wxCheckBox> antes = checkbox("Exercícios");
  antes->SetFocus();
  marcar(antes, true);
  // The reload replaces the row with the backend's state, and the new check box has the focus.
  ASSERT_TRUE(esperar_ate([&] { return !antes && checkbox("Exercícios"); }));
  EXPECT_TRUE(checkbox("Exercícios")->GetValue());
  EXPECT_TRUE(esperar_ate([&] { return wxWindow::FindFocus() == checkbox("Exercícios"); }));
  EXPECT_TRUE(paginas_no_servidor(id)[0]["concluida"].get<bool>());

  antes = checkbox("Exercícios");
  marcar(antes, false);
  ASSERT_TRUE(esperar_ate([&] { return !antes && checkbox("Exercícios"); }));
  EXPECT_FALSE(checkbox("Exercícios")->GetValue());
  EXPECT_FALSE(paginas_no_servidor(id)[0]["concluida"].get<bool>());
}

TEST_F(TelaCadernoTeste, FalhaAoMarcarVoltaAoEstadoAnterior) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[
      {"id":"p1","titulo":"Prova","tipo":"tarefa"},
      {"id":7,"titulo":"Feita","tipo":"tarefa","concluida":true}]})"));
  backend.responder("paginas/concluir.php", 503,
                    Json::parse(R"({"sucesso":false,"erro":"Tente mais tarde"})"));
  abrir("c1", "Química");

  struct Caso {
    const char* titulo;
    bool novo;
    const char* corpo;
  } casos[] = {
      {"Prova", true, R"({"paginaId":"p1","concluida":true})"},
      {"Feita", false, R"({"paginaId":7,"concluida":false})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.titulo);
    wxCheckBox* alvo = checkbox(caso.titulo);
    CaixaVista erro;
    bool estado_durante_a_caixa = !caso.novo;
    auto passo = [&] {
      marcar(alvo, caso.novo);
      esperar_ate([&] { return !erro.mensagem.empty(); });
      processar_eventos();
    };
    RespostaDialogo<wxMessageDialog> caixa([&](wxMessageDialog& dialogo) {
      estado_durante_a_caixa = alvo->GetValue();
      erro.titulo = dialogo.GetTitle().utf8_string();
      erro.mensagem = dialogo.GetMessage().utf8_string();
      return wxID_OK;
    });
    wxTEST_DIALOG(passo(), caixa);
    EXPECT_EQ(erro.titulo, "Ops");
    EXPECT_EQ(erro.mensagem, "Tente mais tarde");
    // The box comes first; the tick is set back once it is dismissed.
    EXPECT_EQ(estado_durante_a_caixa, caso.novo);
    EXPECT_EQ(checkbox(caso.titulo), alvo);
    EXPECT_EQ(alvo->GetValue(), !caso.novo);
    EXPECT_EQ(backend.pedidos("paginas/concluir.php").back().corpo.dump(), caso.corpo);
  }
  EXPECT_EQ(backend.pedidos("paginas/listar.php").size(), 1u);
}

TEST_F(TelaCadernoTeste, FalhaQueChegaDepoisDeUmaRecargaSoMostraOErro) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[
      {"id":"p1","titulo":"Prova","tipo":"tarefa"},
      {"id":"p2","titulo":"Lista","tipo":"tarefa"}]})"));
  // The failure for p1 is held back until p2's success has reloaded the list.
  std::promise<void> liberar;
  std::shared_future<void> liberada = liberar.get_future().share();
  backend.responder("paginas/concluir.php", [liberada](const BackendRoteirizado::Pedido& pedido) {
    if (pedido.corpo.value("paginaId", "") == "p2") return std::pair{200, Json::parse(R"({"sucesso":true})")};
    liberada.wait();
    return std::pair{500, Json::parse(R"({"sucesso":false,"erro":"Tente mais tarde"})")};
  });
  abrir("c1", "Química");

  wxCheckBox* primeira = checkbox("Prova");
  marcar(primeira, true);
  ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("paginas/concluir.php").size() == 1; }));
  marcar(checkbox("Lista"), true);
  ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("paginas/listar.php").size() == 2; }));
  ASSERT_TRUE(esperar_lista_carregada());
  ASSERT_NE(checkbox("Prova"), nullptr);

  CaixaVista erro;
  auto passo = [&] {
    liberar.set_value();
    esperar_ate([&] { return !erro.mensagem.empty(); });
    processar_eventos();
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.mensagem, "Tente mais tarde");
  // The rebuilt row shows the backend's state; the destroyed check box was not touched.
  EXPECT_FALSE(checkbox("Prova")->GetValue());
  EXPECT_EQ(backend.pedidos("paginas/listar.php").size(), 2u);
}

TEST_F(TelaCadernoTeste, ExcluirPerguntaAntesEVoltaParaOsCadernos) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Artes");
  criar_pagina(id, "Desenho", "nota");
  abrir(id, "Artes");

  CaixaVista pergunta;
  wxTEST_DIALOG(clicar(botao(janela_->painel_atual(), "Excluir")), RespostaCaixa(wxID_NO, &pergunta));
  EXPECT_EQ(pergunta.titulo, "Excluir caderno");
  EXPECT_EQ(pergunta.mensagem,
            "Isso vai apagar \"Artes\" e todas as páginas dentro dele. Não dá pra desfazer. Continuar?");
  EXPECT_TRUE(pergunta.estilo & wxYES_NO);
  processar_eventos();
  EXPECT_EQ(get("cadernos/listar.php")["cadernos"].size(), 1u);
  ASSERT_NE(tela<TelaCaderno>(), nullptr);

  CaixaVista aviso;
  auto passo = [&] {
    clicar(botao(janela_->painel_atual(), "Excluir"));
    esperar_ate([&] { return tela<TelaDashboard>() != nullptr; });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_YES), RespostaCaixa(wxID_OK, &aviso));
  EXPECT_EQ(aviso.titulo, "Lumaris");
  EXPECT_EQ(aviso.mensagem, "Caderno excluído.");
  ASSERT_NE(tela<TelaDashboard>(), nullptr);
  EXPECT_TRUE(get("cadernos/listar.php").value("cadernos", Json::array()).empty());
}

TEST_F(TelaCadernoTeste, FalhaAoExcluirFicaNaTela) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  backend.responder("cadernos/excluir.php", 500, Json::parse(R"({"sucesso":false,"erro":"Não deu"})"));
  auto* painel = abrir("c5", "");

  CaixaVista pergunta, erro;
  auto passo = [&] {
    clicar(botao(painel, "Excluir"));
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_YES, &pergunta), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(pergunta.mensagem,
            "Isso vai apagar \"\" e todas as páginas dentro dele. Não dá pra desfazer. Continuar?");
  EXPECT_EQ(erro.mensagem, "Não deu");
  EXPECT_EQ(tela<TelaCaderno>(), painel);
  auto exclusoes = backend.pedidos("cadernos/excluir.php");
  ASSERT_EQ(exclusoes.size(), 1u);
  EXPECT_EQ(exclusoes[0].corpo.dump(), R"({"cadernoId":"c5"})");
}

TEST_F(TelaCadernoTeste, NavegacaoLevaOContexto) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder(
      "paginas/listar.php", 200,
      Json::parse(R"({"paginas":[{"id":"p1","titulo":"Prova","tipo":"tarefa","conteudo":"cap. 2"}]})"));
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[]})"));

  abrir("c1", "Química", "Rui");
  clicar(botao(lista(), "Prova\nTarefa"));
  auto* pagina = tela<TelaPagina>();
  ASSERT_NE(pagina, nullptr);
  EXPECT_NE(campo(pagina, "Tarefa: Prova. Conteúdo"), nullptr);
  // Back from the page rebuilds this notebook with its teacher.
  clicar(botao(pagina, "← Voltar"));
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_NE(campo(janela_->painel_atual(), "Professor: Rui"), nullptr);

  clicar(botao(janela_->painel_atual(), "+ Nova página"));
  auto* nova = tela<TelaNovaPagina>();
  ASSERT_NE(nova, nullptr);
  clicar(botao(nova, "← Voltar"));
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_NE(texto_fixo(janela_->painel_atual(), "Química"), nullptr);
  EXPECT_NE(campo(janela_->painel_atual(), "Professor: Rui"), nullptr);

  clicar(botao(janela_->painel_atual(), "← Mochila"));
  EXPECT_NE(tela<TelaDashboard>(), nullptr);
}

// A long list comes in slices: the first screenful at once, the rest while the window keeps
// taking input. What the slices still owe must never reach a list rebuilt or left meanwhile.
Json tarefas(int n, const std::string& prefixo) {
  Json paginas = Json::array();
  for (int i = 0; i < n; ++i)
    paginas.push_back(
        {{"id", "p" + std::to_string(i)}, {"titulo", prefixo + std::to_string(i)}, {"tipo", "tarefa"}});
  return {{"paginas", paginas}};
}

// Turns the event loop one dispatch at a time, as the program's own loop does, until the first
// slice from idle time is in (it waits for the first screenful to be painted).
void esperar_a_primeira_fatia(ListaRolavel* lista) {
  for (int volta = 0; volta < 1000 && todos<wxCheckBox>(lista).size() <= ListaRolavel::ENTRADAS_PRIMEIRA_TELA;
       ++volta)
    gtk_main_iteration_do(TRUE);
}

constexpr int LONGA = 500;

TEST_F(TelaCadernoTeste, ListaLongaRefeitaOuDeixadaNoMeioNaoGanhaEntradasVelhas) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  // The reload's answer is held back: the list shows "Carregando..." meanwhile.
  std::promise<void> liberar;
  std::shared_future<void> liberada = liberar.get_future().share();
  auto chamadas = std::make_shared<std::atomic<int>>(0);
  backend.responder("paginas/listar.php", [liberada, chamadas](const BackendRoteirizado::Pedido&) {
    if (++*chamadas != 2) return std::pair{200, Json::parse(R"({"paginas":[]})")};
    liberada.wait();
    return std::pair{200, Json::parse(R"({"paginas":[
        {"id":"n1","titulo":"Prova","tipo":"tarefa"},{"id":"n2","titulo":"Resumo","tipo":"nota"}]})")};
  });
  backend.responder("paginas/concluir.php", 200, Json::parse(R"({"sucesso":true})"));
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[]})"));

  struct Caso {
    const char* nome;
    bool sair;  // leaves the screen instead of rebuilding its list
  } casos[] = {{"recarga", false}, {"saída", true}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto* painel = abrir("c1", "Química");
    painel->_ao_carregar_sucesso(tarefas(LONGA, "Tarefa "));
    esperar_a_primeira_fatia(lista());
    ASSERT_TRUE(lista()->construindo());
    // Only whole entries, in order, are ever on screen while the rest is built.
    const auto caixas = todos<wxCheckBox>(lista());
    EXPECT_GT(caixas.size(), ListaRolavel::ENTRADAS_PRIMEIRA_TELA);
    EXPECT_LT(caixas.size(), static_cast<std::size_t>(LONGA));
    EXPECT_EQ(rotulo(caixas.back()),
              "Marcar \"Tarefa " + std::to_string(caixas.size() - 1) + "\" como concluída");

    if (caso.sair) {
      wxWeakRef<wxWindow> viva(painel);
      janela_->ir_para_dashboard();
      ASSERT_TRUE(esperar_ate([&] { return !viva; }));
      EXPECT_TRUE(esperar_lista_carregada());
      EXPECT_NE(tela<TelaDashboard>(), nullptr);
      continue;
    }
    marcar(checkbox("Tarefa 1"), true);
    ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("paginas/listar.php").size() == 2; }));
    for (int volta = 0; volta < 5; ++volta) processar_eventos();
    EXPECT_NE(campo(lista(), "Carregando..."), nullptr);
    EXPECT_TRUE(todos<wxCheckBox>(lista()).empty());
    liberar.set_value();
    ASSERT_TRUE(esperar_lista_carregada());
    std::vector<std::string> ordem;
    for (wxWindow* controle : todos<wxControl>(lista())) ordem.push_back(rotulo(controle));
    EXPECT_EQ(ordem,
              (std::vector<std::string>{"Marcar \"Prova\" como concluída", "Prova\nTarefa", "Resumo\nNota"}));
  }
}

// A task marked far down a long list has the focus back on its rebuilt check box, built in a
// later slice and scrolled into view, with every entry a button in list order.
TEST_F(TelaCadernoTeste, FocoVoltaParaTarefaDeUmaFatiaPosterior) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, tarefas(LONGA, "Tarefa "));
  backend.responder("paginas/concluir.php", 200, Json::parse(R"({"sucesso":true})"));
  abrir("c1", "Química");

  const std::string alvo = "Tarefa " + std::to_string(LONGA - 10);
  wxCheckBox* antes = checkbox(alvo);
  ASSERT_NE(antes, nullptr);
  conferir_foco_visivel(lista(), antes);
  marcar(antes, true);
  ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("paginas/listar.php").size() == 2; }));
  ASSERT_TRUE(esperar_lista_carregada());
  wxCheckBox* depois = checkbox(alvo);
  ASSERT_NE(depois, nullptr);
  EXPECT_NE(depois, antes);
  EXPECT_EQ(wxWindow::FindFocus(), depois);
  // Scrolled to where its group was placed, not to where the group stood while it was built.
  processar_eventos();
  const wxPoint topo = lista()->ScreenToClient(depois->GetScreenPosition());
  EXPECT_GE(topo.y, 0);
  EXPECT_LE(topo.y + depois->GetSize().y, lista()->GetClientSize().y);

  const auto botoes = todos<wxButton>(lista());
  ASSERT_EQ(botoes.size(), static_cast<std::size_t>(LONGA));
  for (int i = 0; i < LONGA; ++i)
    ASSERT_EQ(rotulo(botoes[i]), "Tarefa " + std::to_string(i) + "\nTarefa") << i;
}

// From the first entry, Tab goes through every entry of a long list in list order, the list
// scrolled to each one, while the rest of it is still being built between two keys; Shift+Tab
// goes back the same way. Every task's check box shows the task's own state.
TEST_F(TelaCadernoTeste, TabPercorreListaLongaEmOrdemDuranteAMontagem) {
  // Five groups, the last ones built while the keys go through the first.
  constexpr int N = 120;
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  auto* painel = abrir("c1", "Química");
  Json paginas = Json::array();
  for (int i = 0; i < N; ++i)
    paginas.push_back({{"id", "p" + std::to_string(i)},
                       {"titulo", "Tarefa " + std::to_string(i)},
                       {"tipo", "tarefa"},
                       {"concluida", i % 3 == 0}});
  painel->_ao_carregar_sucesso({{"paginas", paginas}});
  ASSERT_TRUE(lista()->construindo());
  wxWindow* primeira = lista()->primeira_entrada();
  ASSERT_NE(primeira, nullptr);
  primeira->SetFocus();
  ASSERT_TRUE(esperar_ate([&] { return wxWindow::FindFocus() == primeira; }));

  std::vector<wxWindow*> percorridas{primeira};
  const auto conferir = [&](wxWindow* foco) {
    const wxPoint topo = lista()->ScreenToClient(foco->GetScreenPosition());
    EXPECT_GE(topo.y, 0) << rotulo(foco);
    EXPECT_LE(topo.y + foco->GetSize().y, lista()->GetClientSize().y) << rotulo(foco);
  };
  for (int i = 1; i < 2 * N; ++i) {
    teclar_tab(janela_);
    // GTK's events and one turn of idle time: one more slice of the list.
    processar_eventos();
    wxWindow* foco = wxWindow::FindFocus();
    ASSERT_NE(foco, nullptr) << i;
    percorridas.push_back(foco);
    conferir(foco);
  }
  EXPECT_FALSE(lista()->construindo());
  for (int i = 0; i < N; ++i) {
    const std::string titulo = "Tarefa " + std::to_string(i);
    auto* caixa = dynamic_cast<wxCheckBox*>(percorridas[2 * i]);
    ASSERT_NE(caixa, nullptr) << i;
    EXPECT_EQ(rotulo(caixa), "Marcar \"" + titulo + "\" como concluída");
    EXPECT_EQ(caixa->GetValue(), i % 3 == 0) << i;
    ASSERT_NE(dynamic_cast<wxButton*>(percorridas[2 * i + 1]), nullptr) << i;
    EXPECT_EQ(rotulo(percorridas[2 * i + 1]), titulo + "\nTarefa");
  }
  // Past the last entry, out of the list.
  teclar_tab(janela_);
  processar_eventos();
  EXPECT_EQ(rotulo(wxWindow::FindFocus()), "+ Nova página");

  teclar_tab(janela_, true);
  for (int i = 2 * N - 1; i >= 0; --i) {
    processar_eventos();
    ASSERT_EQ(wxWindow::FindFocus(), percorridas[i]) << i;
    conferir(percorridas[i]);
    if (i) teclar_tab(janela_, true);
  }
}

// A notebook longer than the list builds whole: every third page a task, every sixth one done.
constexpr std::size_t MUITO_LONGA = ListaVirtual::LIMIAR + 51;

Json paginas_misturadas(std::size_t n) {
  Json paginas = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    paginas.push_back({{"id", "p" + std::to_string(i)},
                       {"titulo", "Página " + std::to_string(i)},
                       {"tipo", i % 3 == 0 ? "tarefa" : "nota"},
                       {"concluida", i % 6 == 0}});
  return {{"paginas", paginas}};
}

// What Tab reaches for each page, in list order: a task's check box, then its button.
struct Parada {
  std::size_t pagina;
  bool caixa;
};

std::vector<Parada> paradas(std::size_t n) {
  std::vector<Parada> todas;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 3 == 0) todas.push_back({i, true});
    todas.push_back({i, false});
  }
  return todas;
}

std::string descricao_acessivel(wxWindow* janela) {
  const char* texto = atk_object_get_description(gtk_widget_get_accessible(janela->GetHandle()));
  return texto ? texto : "";
}

// The entry that has the focus is the stop expected, says its place, and is fully in view.
void conferir_parada(wxScrolledWindow* lista, const Parada& parada) {
  wxWindow* foco = wxWindow::FindFocus();
  ASSERT_NE(foco, nullptr) << parada.pagina;
  const std::string titulo = "Página " + std::to_string(parada.pagina);
  if (parada.caixa) {
    auto* caixa = dynamic_cast<wxCheckBox*>(foco);
    ASSERT_NE(caixa, nullptr) << rotulo(foco);
    EXPECT_EQ(rotulo(caixa), "Marcar \"" + titulo + "\" como concluída");
    EXPECT_EQ(caixa->GetValue(), parada.pagina % 6 == 0) << titulo;
  } else {
    ASSERT_NE(dynamic_cast<wxButton*>(foco), nullptr) << rotulo(foco);
    EXPECT_EQ(rotulo(foco), titulo + (parada.pagina % 3 == 0 ? "\nTarefa" : "\nNota"));
  }
  EXPECT_EQ(descricao_acessivel(foco),
            std::to_string(parada.pagina + 1) + " de " + std::to_string(MUITO_LONGA));
  // Where GTK shows it: on a loaded machine its allocation may follow a scroll a frame later.
  const auto em_vista = [&] {
    const wxPoint topo = lista->ScreenToClient(foco->GetScreenPosition());
    return topo.y >= 0 && topo.y + foco->GetSize().y <= lista->GetClientSize().y;
  };
  esperar_ate(em_vista, std::chrono::seconds(2));
  const wxPoint topo = lista->ScreenToClient(foco->GetScreenPosition());
  EXPECT_GE(topo.y, 0) << titulo;
  EXPECT_LE(topo.y + foco->GetSize().y, lista->GetClientSize().y) << titulo;
}

// The made groups stand in list order (the order Tab follows), where the list's layout puts
// them, and the scrolled area is as tall as the groups and the empty spaces together.
void conferir_grupos_em_ordem(ListaRolavel* lista) {
  std::vector<std::string> rotulos;
  for (wxButton* botao : todos<wxButton>(lista)) rotulos.push_back(rotulo(botao));
  std::vector<std::size_t> ordem;
  for (const std::string& texto : rotulos)
    ordem.push_back(std::stoul(texto.substr(std::string("Página ").size())));
  EXPECT_TRUE(std::is_sorted(ordem.begin(), ordem.end()));
  EXPECT_EQ(std::adjacent_find(ordem.begin(), ordem.end()), ordem.end());
  int altura = 0;
  for (wxSizerItem* item : lista->sizer_lista()->GetChildren()) {
    if (wxWindow* grupo = item->GetWindow()) {
      EXPECT_EQ(lista->CalcUnscrolledPosition(grupo->GetPosition()).y, altura);
    }
    altura += item->GetSize().GetHeight();
  }
  EXPECT_EQ(lista->GetVirtualSize().GetHeight(), altura);
}

// Past LIMIAR pages, only the first screenful and the last group are made at once; Tab and
// Shift+Tab still reach every entry in list order, each made as it is reached, scrolled into
// view and saying its place; one Tab past the last entry leaves the list.
TEST_F(TelaCadernoTeste, ListaMuitoLongaFazCadaEntradaQuandoOTabChega) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, paginas_misturadas(MUITO_LONGA));
  auto* painel = abrir("c1", "Química");
  auto* lista = dynamic_cast<ListaVirtual*>(this->lista());
  ASSERT_NE(lista, nullptr);
  ASSERT_TRUE(lista->sob_demanda());
  const std::size_t feitas = lista->entradas_feitas();
  EXPECT_GE(feitas, ListaRolavel::ENTRADAS_PRIMEIRA_TELA);
  EXPECT_LT(feitas, 4 * ListaVirtual::ENTRADAS_POR_GRUPO_SOB_DEMANDA);
  // The scroll bar tells the whole list's length: about as tall as every entry made.
  const int por_entrada = lista->sizer_lista()->GetItem(std::size_t{0})->GetSize().GetHeight() /
                          static_cast<int>(ListaVirtual::ENTRADAS_POR_GRUPO_SOB_DEMANDA);
  EXPECT_NEAR(lista->GetVirtualSize().GetHeight(), por_entrada * static_cast<int>(MUITO_LONGA),
              por_entrada * static_cast<int>(MUITO_LONGA) / 10);
  conferir_grupos_em_ordem(lista);

  const auto todas = paradas(MUITO_LONGA);
  wxButton* nova_pagina = botao(painel, "+ Nova página");
  const auto focar_e_esperar = [&](wxWindow* alvo) {
    alvo->SetFocus();
    ASSERT_TRUE(esperar_ate([&] { return wxWindow::FindFocus() == alvo; }));
  };
  // Keys faster than the event loop turns (key repeat, a fast typist): no idle time between two
  // of them, so only the keys themselves make the entries ahead.
  struct Rajada {
    const char* nome;
    bool para_tras;
    std::size_t teclas;
    std::size_t parada;  // where the focus ends, in `todas`
  } rajadas[] = {
      {"Tab from the first entry", false, 45, 45},
      {"Shift+Tab from \"+ Nova página\"", true, 40, todas.size() - 40},
  };
  for (const auto& rajada : rajadas) {
    SCOPED_TRACE(rajada.nome);
    focar_e_esperar(rajada.para_tras ? nova_pagina : lista->primeira_entrada());
    for (std::size_t tecla = 0; tecla < rajada.teclas; ++tecla) teclar_tab(janela_, rajada.para_tras);
    processar_eventos();
    conferir_parada(lista, todas[rajada.parada]);
  }
  conferir_grupos_em_ordem(lista);

  // From "+ Nova página" back into the list: the last entry, then upward, one key at a time.
  focar_e_esperar(nova_pagina);
  for (std::size_t passo = 1; passo <= 40; ++passo) {
    teclar_tab(janela_, true);
    processar_eventos();
    SCOPED_TRACE(passo);
    conferir_parada(lista, todas[todas.size() - passo]);
  }
  conferir_grupos_em_ordem(lista);

  // From the first entry to the last and out of the list.
  focar_e_esperar(lista->primeira_entrada());
  for (std::size_t i = 0; i < todas.size(); ++i) {
    if (i) teclar_tab(janela_);
    processar_eventos();
    SCOPED_TRACE(i);
    conferir_parada(lista, todas[i]);
    if (HasFatalFailure()) return;
  }
  teclar_tab(janela_);
  processar_eventos();
  EXPECT_EQ(rotulo(wxWindow::FindFocus()), "+ Nova página");
  EXPECT_EQ(lista->entradas_feitas(), MUITO_LONGA);
  EXPECT_EQ(todos<wxButton>(lista).size(), MUITO_LONGA);
  conferir_grupos_em_ordem(lista);
}

// A jump to the middle by the scroll bar makes the entries there, in order; Shift+Tab from them
// goes on upward; a task marked there is made again by the rebuild and has the focus back.
TEST_F(TelaCadernoTeste, ListaMuitoLongaRoladaAoMeioEMarcadaLa) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, paginas_misturadas(MUITO_LONGA));
  backend.responder("paginas/concluir.php", 200, Json::parse(R"({"sucesso":true})"));
  abrir("c1", "Química");
  auto* lista = dynamic_cast<ListaVirtual*>(this->lista());
  ASSERT_NE(lista, nullptr);

  lista->Scroll(0, lista->GetVirtualSize().GetHeight() / 2 / 12);
  // Until the whole viewport is covered by made groups.
  const auto coberta = [&] {
    int topo = 0;
    std::vector<wxRect> grupos;
    for (wxWindow* grupo : lista->GetChildren()) grupos.push_back(grupo->GetRect());
    std::sort(grupos.begin(), grupos.end(), [](const wxRect& a, const wxRect& b) { return a.y < b.y; });
    for (const wxRect& grupo : grupos)
      if (grupo.y <= topo && grupo.GetBottom() + 1 > topo) topo = grupo.GetBottom() + 1;
    return topo >= lista->GetClientSize().GetHeight();
  };
  ASSERT_TRUE(esperar_ate(coberta));
  conferir_grupos_em_ordem(lista);
  EXPECT_LT(lista->entradas_feitas(), MUITO_LONGA / 4);

  // The first entry fully in view, somewhere in the middle of the list.
  wxWindow* visivel = nullptr;
  for (wxWindow* entrada : todos<wxControl>(lista)) {
    if (lista->ScreenToClient(entrada->GetScreenPosition()).y >= 0) {
      visivel = entrada;
      break;
    }
  }
  ASSERT_NE(visivel, nullptr);
  const auto todas = paradas(MUITO_LONGA);
  const std::string lugar = descricao_acessivel(visivel);
  const std::size_t pagina = std::stoul(lugar) - 1;
  EXPECT_GT(pagina, MUITO_LONGA / 3);
  EXPECT_LT(pagina, 2 * MUITO_LONGA / 3);
  auto parada = std::find_if(todas.begin(), todas.end(), [&](const Parada& p) {
    return p.pagina == pagina && p.caixa == (dynamic_cast<wxCheckBox*>(visivel) != nullptr);
  });
  ASSERT_NE(parada, todas.end());
  conferir_foco_visivel(lista, visivel);
  // Up across more groups than the ones made around the viewport.
  for (int passo = 0; passo < 3 * static_cast<int>(ListaVirtual::ENTRADAS_POR_GRUPO_SOB_DEMANDA) * 2;
       ++passo) {
    teclar_tab(janela_, true);
    processar_eventos();
    --parada;
    SCOPED_TRACE(parada->pagina);
    conferir_parada(lista, *parada);
  }
  conferir_grupos_em_ordem(lista);

  // The nearest task at or below it is marked; the rebuilt list makes it again and focuses it.
  while (!parada->caixa) ++parada;
  const std::string titulo = "Página " + std::to_string(parada->pagina);
  wxCheckBox* antes = checkbox(titulo);
  ASSERT_NE(antes, nullptr);
  conferir_foco_visivel(lista, antes);
  marcar(antes, !antes->GetValue());
  ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("paginas/listar.php").size() == 2; }));
  ASSERT_TRUE(esperar_lista_carregada());
  ASSERT_TRUE(esperar_ate([&] {
    auto* foco = dynamic_cast<wxCheckBox*>(wxWindow::FindFocus());
    return foco && foco != antes && rotulo(foco) == "Marcar \"" + titulo + "\" como concluída";
  }));
  processar_eventos();
  auto* nova = dynamic_cast<ListaVirtual*>(this->lista());
  ASSERT_NE(nova, nullptr);
  EXPECT_LT(nova->entradas_feitas(), MUITO_LONGA / 4);
  conferir_parada(nova, *parada);
  conferir_grupos_em_ordem(nova);

  // Leaving it: the next screen comes up and the list, empty spaces and all, is taken apart.
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[]})"));
  wxWeakRef<wxWindow> viva(janela_->painel_atual());
  janela_->ir_para_dashboard();
  EXPECT_TRUE(esperar_ate([&] { return !viva; }));
  EXPECT_TRUE(esperar_lista_carregada());
  EXPECT_NE(tela<TelaDashboard>(), nullptr);
}

// Groups shown from idle time are placed by hand below the others; they must stand exactly where
// the list's own layout would put them, also when the student scrolled while the list was built.
TEST_F(TelaCadernoTeste, GruposMostradosAosPoucosFicamOndeADisposicaoOsPoria) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, tarefas(LONGA, "Tarefa "));
  struct Caso {
    const char* nome;
    bool rolar;  // scrolls down once the first slices are in
  } casos[] = {{"sem rolar", false}, {"rolada no meio", true}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto* painel = abrir("c1", "Química");
    painel->_ao_carregar_sucesso(tarefas(LONGA, "Tarefa "));
    esperar_a_primeira_fatia(lista());
    ASSERT_TRUE(lista()->construindo());
    if (caso.rolar) lista()->Scroll(0, 40);
    ASSERT_TRUE(esperar_lista_carregada());
    std::vector<wxRect> colocados;
    for (wxWindow* grupo : lista()->GetChildren()) colocados.push_back(grupo->GetRect());
    const wxSize virtual_colocado = lista()->GetVirtualSize();
    ASSERT_GT(colocados.size(), 2u);

    lista()->Layout();
    lista()->FitInside();
    std::size_t i = 0;
    for (wxWindow* grupo : lista()->GetChildren()) EXPECT_EQ(grupo->GetRect(), colocados[i++]) << i;
    EXPECT_EQ(lista()->GetVirtualSize(), virtual_colocado);
  }
}

// Leaving a long list: the next screen is up at once, and the old list is taken apart a slice
// at a time from idle time, never while a box is open (code of the old screen may be under it).
TEST_F(TelaCadernoTeste, ListaLongaDeixadaEDesfeitaAosPoucosSoSemCaixaAberta) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, tarefas(LONGA, "Tarefa "));
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[]})"));
  auto* painel = abrir("c1", "Química");
  ListaRolavel* velha = lista();
  wxWeakRef<wxWindow> viva(painel);
  const auto entradas = [&] { return todos<wxCheckBox>(velha).size() + todos<wxButton>(velha).size(); };
  const std::size_t inteira = entradas();
  ASSERT_EQ(inteira, static_cast<std::size_t>(2 * LONGA));

  // The screen is replaced from inside a box's loop, which goes on turning for a while.
  int voltas = 0;
  std::size_t sob_a_caixa = 0;
  {
    CaixasReais caixas([&](wxDialog&, int) -> std::optional<int> {
      if (!tela<TelaDashboard>()) janela_->ir_para_dashboard();
      if (++voltas < 10) return std::nullopt;
      sob_a_caixa = viva ? entradas() : 0;
      return wxID_OK;
    });
    EXPECT_FALSE(ui::mostrar_aviso(painel, "Aviso"));
  }
  ASSERT_TRUE(viva);
  EXPECT_EQ(sob_a_caixa, inteira);
  ASSERT_NE(tela<TelaDashboard>(), nullptr);

  // Then a part at each idle turn, until the screen itself goes.
  std::vector<std::size_t> restantes;
  for (int volta = 0; viva && volta < 10000; ++volta) {
    wxTheApp->ProcessIdle();
    if (viva) restantes.push_back(entradas());
  }
  EXPECT_FALSE(viva);
  ASSERT_FALSE(restantes.empty());
  EXPECT_LT(restantes.front(), inteira);
  EXPECT_TRUE(std::is_sorted(restantes.rbegin(), restantes.rend()));
  EXPECT_TRUE(esperar_lista_carregada());
}
}  // namespace
}  // namespace lumaris::teste
