// The notebook list and the new-notebook dialog.
#include "apoio_telas.h"
#include "screens/lista_rolavel.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"

namespace lumaris::teste {
namespace {

// Checks the notebook list and the dialog that adds to it, mostly by reading button labels, since
// each notebook is one button holding its title and a summary line. The list is filled after the
// screen opens, so tests wait for the load before looking. Scripted answers supply odd data,
// failures and long lists, and their request log shows when the screen reloads. Creating and
// opening a notebook are also run on a live server.
const std::string VAZIO = "Você ainda não tem nenhum caderno. Toque em \"+ Novo caderno\" pra começar.";

class TelaDashboardTeste : public TelaTeste {
 protected:
  // The dashboard on the real backend, its first load done.
  TelaDashboard* abrir() {
    janela_->ir_para_dashboard();
    auto* painel = tela<TelaDashboard>();
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_NE(painel, nullptr);
    EXPECT_TRUE(esperar_lista_carregada());
    return painel;
  }
  // Needs the dashboard to be the current panel: front() on an empty result would be undefined.
  ListaRolavel* lista() { return todos<ListaRolavel>(janela_->painel_atual()).front(); }
  // Signs a new student in, whose notebook list the scripted backend answers with `n` notebooks.
  void responder_cadernos(int n) {
    auto& backend = backend_roteirizado();
    entrar_com_conta_nova();
    Json cadernos = Json::array();
    // The ids and names follow the index, so entry 7 is "Caderno 7" and a misplaced entry shows in
    // its label. Page counts are left out and display as 0.
    for (int i = 0; i < n; ++i)
      cadernos.push_back({{"id", std::to_string(i)}, {"nome", "Caderno " + std::to_string(i)}});
    backend.responder("cadernos/listar.php", 200, Json{{"cadernos", cadernos}});
  }
  std::vector<std::string> entradas() { return rotulos_dos_botoes(lista()); }

  // Answers the new-notebook dialog with the given texts and `resposta`, checking its form.
  RespostaDialogo<wxDialog> preencher_dialogo(std::string nome, std::string materia, std::string professor,
                                              int resposta = wxID_OK) {
    // Captures by value because the handler runs when the dialog opens, after this function has
    // returned and its parameters are gone.
    return RespostaDialogo<wxDialog>([=](wxDialog& dialogo) {
      EXPECT_EQ(dialogo.GetTitle().utf8_string(), "Novo caderno");
      std::vector<std::string> nomes;
      for (auto* c : todos<wxTextCtrl>(&dialogo)) nomes.push_back(c->GetName().utf8_string());
      // The accessible names leave out the "(opcional)" that the visible labels carry. The order
      // is checked as well.
      EXPECT_EQ(nomes, (std::vector<std::string>{"Nome do caderno", "Matéria", "Nome do professor"}));
      EXPECT_NE(texto_fixo(&dialogo, "Matéria (opcional)"), nullptr);
      EXPECT_NE(texto_fixo(&dialogo, "Nome do professor (opcional)"), nullptr);
      // The standard ids are what let wxWidgets treat these buttons as the dialog's confirm and
      // cancel.
      EXPECT_EQ(botao(&dialogo, "Criar")->GetId(), wxID_OK);
      EXPECT_EQ(botao(&dialogo, "Cancelar")->GetId(), wxID_CANCEL);
      campo(&dialogo, "Nome do caderno")->SetValue(ui::wx(nome));
      campo(&dialogo, "Matéria")->SetValue(ui::wx(materia));
      campo(&dialogo, "Nome do professor")->SetValue(ui::wx(professor));
      // The dialog ends with this result; neither button is actually pressed.
      return resposta;
    });
  }
};

TEST_F(TelaDashboardTeste, ContaNovaMostraOTextoDeListaVazia) {
  entrar_com_conta_nova();
  auto* painel = abrir();
  EXPECT_EQ(painel->GetBackgroundColour(), ui::COR_FUNDO);
  // The whole panel is searched, so this also proves that the empty list contributes no button.
  EXPECT_EQ(rotulos_dos_botoes(painel),
            (std::vector<std::string>{"Resumo do dia", "Buscar", "Config.", "+ Novo caderno"}));
  auto* titulo = texto_fixo(painel, "Meus cadernos");
  ASSERT_NE(titulo, nullptr);
  EXPECT_EQ(titulo->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);

  auto textos = todos<wxTextCtrl>(lista());
  ASSERT_EQ(textos.size(), 1u);
  EXPECT_EQ(ui::utf8(textos[0]->GetValue()), VAZIO);
  EXPECT_EQ(textos[0]->GetName().utf8_string(), VAZIO);
  EXPECT_TRUE(entradas().empty());
}

TEST_F(TelaDashboardTeste, TitulosESubtitulosNaOrdemDoBackend) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  // Each row leaves out something different. An empty or null subject drops the dash, a missing
  // page count reads as 0, and pending tasks appear just when above zero, so both 0 and -1 are
  // omitted. The two notebooks with the same name must both stay, in the order sent, and the "&"
  // must come through as text and not as a shortcut mark.
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[
      {"id":"c1","nome":"História","materia":"Humanas","professor":"Ana","totalPaginas":3,"tarefasPendentes":2},
      {"id":"c2","nome":"História","materia":"","professor":"","totalPaginas":1,"tarefasPendentes":0},
      {"id":"c3","nome":"Geografia","professor":"Rui","tarefasPendentes":1},
      {"id":"c4","nome":"Tom & Jerry","materia":null,"tarefasPendentes":-1}]})"));
  abrir();
  EXPECT_EQ(entradas(), (std::vector<std::string>{
                            "História — Humanas\n3 página(s) · Prof. Ana · 2 tarefa(s) pendente(s)",
                            "História\n1 página(s)",
                            "Geografia\n0 página(s) · Prof. Rui · 1 tarefa(s) pendente(s)",
                            "Tom & Jerry\n0 página(s)",
                        }));

  // Answers without a list show the empty-list text.
  for (const char* resposta : {R"({})", R"({"cadernos":null})", R"({"cadernos":[]})"}) {
    SCOPED_TRACE(resposta);
    backend.responder("cadernos/listar.php", 200, Json::parse(resposta));
    // The new answer takes effect on the next load, so the screen is opened again for each case.
    abrir();
    EXPECT_TRUE(entradas().empty());
    ASSERT_EQ(todos<wxTextCtrl>(lista()).size(), 1u);
    EXPECT_EQ(ui::utf8(todos<wxTextCtrl>(lista())[0]->GetValue()), VAZIO);
  }
}

TEST_F(TelaDashboardTeste, CriarCadernoEnviaOsCamposAparadosERecarrega) {
  entrar_com_conta_nova();
  abrir();
  CaixaVista aviso;
  auto passo = [&] {
    clicar(botao(janela_->painel_atual(), "+ Novo caderno"));
    // The entry appears after the notice is closed and the list is loaded again, so the wait has
    // to go on past both boxes.
    esperar_ate([&] { return !entradas().empty(); });
  };
  // The handlers are in the order the boxes come: first the form, then the notice. The teacher is
  // typed as three blanks, which trim to nothing, so the new entry shows no "Prof." part.
  wxTEST_DIALOG(passo(), preencher_dialogo("  Química  ", "  Exatas ", "   "),
                RespostaCaixa(wxID_OK, &aviso));
  EXPECT_EQ(aviso.titulo, "Lumaris");
  EXPECT_EQ(aviso.mensagem, "Caderno criado!");
  EXPECT_EQ(entradas(), (std::vector<std::string>{"Química — Exatas\n0 página(s)"}));

  // Reads the stored notebook back from the server, to tell trimmed data from a merely trimmed
  // label.
  Json cadernos = get("cadernos/listar.php")["cadernos"];
  ASSERT_EQ(cadernos.size(), 1u);
  EXPECT_EQ(cadernos[0]["nome"], "Química");
  EXPECT_EQ(cadernos[0]["materia"], "Exatas");
  EXPECT_EQ(cadernos[0].value("professor", ""), "");
}

TEST_F(TelaDashboardTeste, NomeEmBrancoOuCancelarNaoEnviaNada) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[]})"));
  backend.responder("cadernos/criar.php", 200, Json::parse(R"({"sucesso":true})"));
  abrir();

  CaixaVista erro;
  // A name of blanks and a tab counts as empty, even with the other fields filled in.
  wxTEST_DIALOG(clicar(botao(janela_->painel_atual(), "+ Novo caderno")),
                preencher_dialogo(" \t ", "Exatas", "Rui"), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Digite um nome pro caderno.");
  EXPECT_TRUE(erro.estilo & wxICON_ERROR);

  // The name is valid this time, so cancelling is the sole reason nothing is sent.
  wxTEST_DIALOG(clicar(botao(janela_->painel_atual(), "+ Novo caderno")),
                preencher_dialogo("Química", "", "", wxID_CANCEL));
  processar_eventos();
  EXPECT_TRUE(backend.pedidos("cadernos/criar.php").empty());
  // The one request is the load from opening the screen; neither attempt caused a reload.
  EXPECT_EQ(backend.pedidos("cadernos/listar.php").size(), 1u);

  // The body keeps the order nome, materia, professor and sends empty optional fields.
  auto passo = [&] {
    clicar(botao(janela_->painel_atual(), "+ Novo caderno"));
    // The second list request is the reload after the creation, which makes it the last thing to
    // wait for.
    esperar_ate([&] { return backend.pedidos("cadernos/listar.php").size() == 2; });
  };
  wxTEST_DIALOG(passo(), preencher_dialogo(" Química ", "", " "), RespostaCaixa(wxID_OK));
  auto criacoes = backend.pedidos("cadernos/criar.php");
  ASSERT_EQ(criacoes.size(), 1u);
  EXPECT_EQ(criacoes[0].corpo.dump(), R"({"nome":"Química","materia":"","professor":""})");
}

TEST_F(TelaDashboardTeste, FalhasMostramACaixaDeErro) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("cadernos/listar.php", 500,
                    Json::parse(R"({"sucesso":false,"erro":"Banco fora do ar"})"));

  // A failed load replaces the placeholder by the failure, a text the student reaches with
  // Tab, and a retry; no box.
  janela_->ir_para_dashboard();
  wxButton* tentar = nullptr;
  // The assignment inside the condition is intended: it keeps the button that ended the wait for
  // the click below.
  ASSERT_TRUE(esperar_ate([&] { return (tentar = botao(lista(), "Tentar de novo")) != nullptr; }));
  EXPECT_EQ(campo(lista(), "Carregando..."), nullptr);
  wxTextCtrl* falha = campo(lista(), "Banco fora do ar");
  ASSERT_NE(falha, nullptr);
  EXPECT_EQ(falha->GetValue(), wxString::FromUTF8("Banco fora do ar"));
  EXPECT_FALSE(falha->IsEditable());

  // The retry loads again; a second failure comes back the same way, a success lists.
  clicar(tentar);
  // Both conditions are needed. The button alone could be the one from the first failure, and the
  // count alone is reached before the second failure is on the screen.
  ASSERT_TRUE(esperar_ate([&] {
    return backend.pedidos("cadernos/listar.php").size() == 2u && botao(lista(), "Tentar de novo");
  }));
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[{"id":1,"nome":"Artes"}]})"));
  // Looked up again instead of reusing the earlier pointer, since a load replaces what the list
  // contains.
  clicar(botao(lista(), "Tentar de novo"));
  ASSERT_TRUE(esperar_ate([&] { return botao(lista(), "Artes\n0 página(s)") != nullptr; }));
  EXPECT_EQ(botao(lista(), "Tentar de novo"), nullptr);
  EXPECT_EQ(campo(lista(), "Banco fora do ar"), nullptr);

  CaixaVista erro;
  // A failed creation shows its text and does not reload.
  backend.responder("cadernos/criar.php", 200, Json::parse(R"({"sucesso":false,"erro":"Nome repetido"})"));
  erro = {};
  auto criar = [&] {
    clicar(botao(janela_->painel_atual(), "+ Novo caderno"));
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  wxTEST_DIALOG(criar(), preencher_dialogo("Artes", "", ""), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.mensagem, "Nome repetido");
  processar_eventos();
  // Three loads: the opening, the retry that failed and the retry that worked. The failed creation
  // must not add a fourth.
  EXPECT_EQ(backend.pedidos("cadernos/listar.php").size(), 3u);
}

TEST_F(TelaDashboardTeste, EntradaAbreOCadernoComSeuContexto) {
  entrar_com_conta_nova();
  criar_caderno("Biologia", "Ciências", "Marta");
  abrir();
  // The label is built from what was just created: title and subject on the first line, then no
  // pages yet and the teacher. A change in that format breaks this lookup.
  clicar(botao(lista(), "Biologia — Ciências\n0 página(s) · Prof. Marta"));
  auto* caderno = tela<TelaCaderno>();
  ASSERT_NE(caderno, nullptr);
  EXPECT_NE(texto_fixo(caderno, "Biologia"), nullptr);
  // The teacher given at creation travels with the entry to the notebook screen.
  EXPECT_NE(campo(caderno, "Professor: Marta"), nullptr);
}

TEST_F(TelaDashboardTeste, ListaLongaSegueAOrdemEMostraOFoco) {
  // Comes before abrir(), since the account and the scripted list must be in place when the screen
  // asks for them.
  responder_cadernos(250);
  abrir();

  auto botoes = todos<wxButton>(lista());
  // Stops the test if entries are missing, as the loop and the focus checks below index up to 249.
  ASSERT_EQ(botoes.size(), 250u);
  for (int i = 0; i < 250; ++i)
    EXPECT_EQ(rotulo(botoes[i]), "Caderno " + std::to_string(i) + "\n0 página(s)");

  // Moving the focus to an entry far down (and back up) brings it into view.
  for (wxButton* alvo : {botoes[249], botoes[120], botoes[0]}) {
    SCOPED_TRACE(rotulo(alvo));
    conferir_foco_visivel(lista(), alvo);
  }
}

// A long list is built from idle time one slice per frame, the first screenful painted before
// the first slice.
TEST_F(TelaDashboardTeste, ListaLongaPintadaEntreDuasFatias) {
  responder_cadernos(400);
  // Does not use abrir(), which returns once the list is complete; the observer below has to be
  // attached while the list is still being built.
  janela_->ir_para_dashboard();
  ListaRolavel* painel_lista = lista();
  // The observer gets a function that counts the buttons present, so it can tell how far the list
  // has grown at each turn.
  TurnosDaLista turnos(painel_lista, [&] { return todos<wxButton>(painel_lista).size(); });
  EXPECT_TRUE(esperar_lista_carregada());

  // At least three turns must have found entries, or the list was not built in enough steps for
  // the checks on painting between them to mean anything.
  EXPECT_GE(turnos.turnos_com_entradas(), 3u);
  turnos.conferir_um_quadro_por_turno();
  EXPECT_TRUE(turnos.pintou(ListaRolavel::ENTRADAS_PRIMEIRA_TELA));
  // Slicing must not lose or repeat entries: all 400 are there at the end.
  EXPECT_EQ(todos<wxButton>(painel_lista).size(), 400u);
}

}  // namespace
}  // namespace lumaris::teste
