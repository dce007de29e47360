// The search: the term as sent, the two result sections, opening a result, overlapping searches.
#include <future>

#include "apoio_telas.h"
#include "screens/lista_rolavel.h"
#include "screens/tela_busca.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_pagina.h"

namespace lumaris::teste {
namespace {

// Name under which campo() finds the search field. The placeholder checked in the first test is
// the same text plus "...", so the two strings are not interchangeable.
const std::string kCampo = "Buscar em cadernos e páginas";

// Every helper looks its control up again from the window's current panel, so it still works after
// abrir() or a return from another screen has replaced the panel.
class TelaBuscaTeste : public TelaTeste {
 protected:
  TelaBusca* abrir() {
    janela_->ir_para_busca();
    return tela<TelaBusca>();
  }
  // front() needs at least one ListaRolavel on the current panel, so call this, and the helpers
  // built on it, only while the search screen is up.
  ListaRolavel* resultados() { return todos<ListaRolavel>(janela_->painel_atual()).front(); }
  wxTextCtrl* campo_termo() { return campo(janela_->painel_atual(), kCampo); }
  // Types `termo` and presses Enter in the field, as the student does.
  void buscar(const std::string& termo) {
    campo_termo()->SetFocus();
    // ChangeValue sends no text event, unlike SetValue, so Enter alone can start the search. The
    // focus set first matters too: a test below checks where it goes once results arrive.
    campo_termo()->ChangeValue(ui::wx(termo));
    digitar_enter(campo_termo());
  }
  // Until every result is in: past the first screenful they are built from idle time.
  bool esperar_resultados() {
    // All three conditions are needed: the list is empty before any search, holds "Buscando..."
    // during one, and is filled in slices afterwards. On a repeated search this relies on
    // "Buscando..." replacing the old results before buscar() returns; otherwise those would end
    // the wait at once.
    return esperar_ate([&] {
      return !resultados()->GetChildren().IsEmpty() && !campo(resultados(), "Buscando...") &&
             !resultados()->construindo();
    });
  }
  // What the results area shows, in order: section titles, buttons and texts.
  std::vector<std::string> vistos() {
    std::vector<std::string> linhas;
    for (auto* controle : todos<wxControl>(resultados())) {
      // The "texto: " prefix keeps a message apart from a title or button with the same words: the
      // waiting text comes out as "texto: Buscando...".
      if (auto* texto = dynamic_cast<wxTextCtrl*>(controle))
        linhas.push_back("texto: " + ui::utf8(texto->GetValue()));
      else
        linhas.push_back(rotulo(controle));
    }
    return linhas;
  }
};

TEST_F(TelaBuscaTeste, MontagemSemBuscaInicial) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  auto* painel = abrir();
  ASSERT_NE(painel, nullptr);
  EXPECT_EQ(painel->GetBackgroundColour(), ui::COR_FUNDO);
  EXPECT_EQ(rotulos_dos_botoes(painel), (std::vector<std::string>{"← Mochila", "Buscar"}));
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel, "← Mochila"));
  auto* titulo = texto_fixo(painel, "Buscar");
  ASSERT_NE(titulo, nullptr);
  EXPECT_EQ(titulo->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  ASSERT_NE(campo_termo(), nullptr);
  EXPECT_EQ(ui::utf8(campo_termo()->GetHint()), "Buscar em cadernos e páginas...");
  EXPECT_TRUE(campo_termo()->HasFlag(wxTE_PROCESS_ENTER));
  EXPECT_TRUE(campo_termo()->IsEditable());
  EXPECT_EQ(botao(painel, "Buscar")->GetBackgroundColour(), ui::COR_PRIMARIA);

  // Pending events run first, so a search queued by the opening of the screen would show up in the
  // checks that follow.
  processar_eventos();
  EXPECT_TRUE(resultados()->GetChildren().IsEmpty());
  // The empty results area is no Tab stop: after "Buscar" the focus goes round to the start.
  EXPECT_FALSE(resultados()->IsShown());
  EXPECT_TRUE(backend.pedidos().empty());
}

TEST_F(TelaBuscaTeste, AchaSemAcentoEAbreCadernoEPagina) {
  entrar_com_conta_nova();
  // The subject "Natureza" forms the second line of the result's label; the teacher "Marta"
  // appears only on the notebook's own screen.
  const std::string id = criar_caderno("Ciências", "Natureza", "Marta");
  const std::string conteudo =
      "Fotossíntese: a planta transforma luz, água e gás carbônico em açúcar e oxigênio durante o dia.";
  post("paginas/criar.php",
       {{"cadernoId", id}, {"titulo", "Ciências da Terra"}, {"conteudo", conteudo}, {"tipo", "nota"}});
  // With no content, this page's label has no second line. It is created second but expected first
  // among the pages.
  post("paginas/criar.php",
       {{"cadernoId", id}, {"titulo", "Ciências sem texto"}, {"conteudo", ""}, {"tipo", "nota"}});

  auto* painel = abrir();
  // Finding "Ciências" from this term takes trimming of spaces and tab, and a match that ignores
  // case and accents.
  buscar("  ciencias \t");
  ASSERT_TRUE(esperar_resultados());
  EXPECT_EQ(vistos(), (std::vector<std::string>{
                          "CADERNOS",
                          "Ciências\nNatureza",
                          "PÁGINAS",
                          "Ciências sem texto",
                          "Ciências da Terra\n" + regras::primeiros_caracteres(conteudo, 60),
                      }));
  auto* secao = texto_fixo(resultados(), "PÁGINAS");
  EXPECT_EQ(secao->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  // The section title stands out by weight and colour only; its size stays that of the panel.
  EXPECT_EQ(secao->GetFont().GetPointSize(), painel->GetFont().GetPointSize());
  EXPECT_EQ(secao->GetForegroundColour(), ui::COR_TEXTO_SECUNDARIO);
  // The search was started from the field: the first result has the focus now.
  EXPECT_EQ(wxWindow::FindFocus(), botao(resultados(), "Ciências\nNatureza"));

  // A page reaches its screen knowing its notebook by identifier only.
  clicar(botao(resultados(), "Ciências da Terra\n" + regras::primeiros_caracteres(conteudo, 60)));
  auto* pagina = tela<TelaPagina>();
  ASSERT_NE(pagina, nullptr);
  EXPECT_EQ(ui::utf8(campo(pagina, "Nota: Ciências da Terra. Conteúdo")->GetValue()), conteudo);
  clicar(botao(pagina, "← Voltar"));
  auto* caderno = tela<TelaCaderno>();
  ASSERT_NE(caderno, nullptr);
  ASSERT_TRUE(esperar_lista_carregada());
  EXPECT_NE(botao(caderno, "Ciências da Terra\nNota"), nullptr);
  // The notebook was reached back through the page, which knew only its identifier, so there is no
  // teacher to show. Opened straight from its own result further down, it does have the line.
  EXPECT_EQ(campo(caderno, "Professor: Marta"), nullptr);

  // A notebook opens with its name and teacher.
  abrir();
  // This term occurs only in the subject, not in the name "Ciências", so the match must cover
  // subjects too.
  buscar("natureza");
  ASSERT_TRUE(esperar_resultados());
  clicar(botao(resultados(), "Ciências\nNatureza"));
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_NE(texto_fixo(janela_->painel_atual(), "Ciências"), nullptr);
  EXPECT_NE(campo(janela_->painel_atual(), "Professor: Marta"), nullptr);
}

TEST_F(TelaBuscaTeste, TermoEmBrancoETermoAparado) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("busca/tudo.php", 200, Json::parse(R"({"cadernos":[],"paginas":[]})"));
  abrir();
  for (const char* branco : {"", "   ", " \t "}) buscar(branco);
  processar_eventos();
  EXPECT_TRUE(backend.pedidos().empty());
  EXPECT_TRUE(resultados()->GetChildren().IsEmpty());
  EXPECT_FALSE(resultados()->IsShown());

  // Pressing the button searches too; the term goes out trimmed and is quoted trimmed.
  campo_termo()->ChangeValue(ui::wx("  frações  "));
  clicar(botao(janela_->painel_atual(), "Buscar"));
  ASSERT_TRUE(esperar_resultados());
  EXPECT_EQ(vistos(), std::vector<std::string>{"texto: Nenhum resultado pra \"frações\"."});
  // The message is a text control rather than a static label, so it can take the focus just as a
  // first result would.
  EXPECT_EQ(wxWindow::FindFocus(), todos<wxTextCtrl>(resultados()).front());
  EXPECT_EQ(anunciado(resultados()), "Nenhum resultado pra \"frações\".");
  auto pedidos = backend.pedidos("busca/tudo.php");
  // An ASSERT, because pedidos[0] is read next. Exactly one request also shows that the three
  // blank terms sent nothing.
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].metodo, "GET");
  EXPECT_EQ(pedidos[0].consulta.find("termo")->second, "frações");

  // A blank term afterwards leaves those results as they are.
  buscar("  ");
  processar_eventos();
  EXPECT_EQ(vistos(), std::vector<std::string>{"texto: Nenhum resultado pra \"frações\"."});
  EXPECT_EQ(backend.pedidos("busca/tudo.php").size(), 1u);
}

TEST_F(TelaBuscaTeste, SecoesDeCadaResposta) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  // Each case pairs a raw answer with the lines expected from it. Missing and null lists count as
  // empty, an empty subject or null content adds no second line, and a numeric id is accepted. A
  // page without an id is still listed, unlike a notebook, and the entry "lixo", not being an
  // object, is skipped.
  struct Caso {
    const char* resposta;
    std::vector<std::string> vistos;
  } casos[] = {
      {R"({})", {"texto: Nenhum resultado pra \"x\"."}},
      {R"({"cadernos":null,"paginas":[]})", {"texto: Nenhum resultado pra \"x\"."}},
      {R"({"paginas":[{"titulo":"Prova","conteudo":"linha 1\nlinha 2"},{"titulo":"Vazia","conteudo":null}]})",
       {"PÁGINAS", "Prova\nlinha 1\nlinha 2", "Vazia"}},
      {R"({"cadernos":[{"id":"c1","nome":"Artes","materia":""},{"id":2,"nome":"Física"}]})",
       {"CADERNOS", "Artes", "Física"}},
      // What a record lacks is never silent; a notebook that cannot be opened is left out.
      {R"({"cadernos":[{"nome":"Sem id"},{"id":"c3"}],"paginas":[{"id":"p1"},"lixo"]})",
       {"CADERNOS", "(sem nome)", "PÁGINAS", "(sem título)"}},
      {R"({"cadernos":[{"nome":"Sem id"}]})", {"texto: Nenhum resultado pra \"x\"."}},
  };
  abrir();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.resposta);
    // The screen is opened once for all cases, so each answer must also clear away what the
    // previous case displayed.
    backend.responder("busca/tudo.php", 200, Json::parse(caso.resposta));
    buscar("x");
    ASSERT_TRUE(esperar_resultados());
    EXPECT_EQ(vistos(), caso.vistos);
  }
}

TEST_F(TelaBuscaTeste, SoAUltimaBuscaAparece) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  // The first search's answer (a failure, then a result) is held until the second has rendered.
  std::promise<void> liberar;
  // A shared_future can be copied into the handler and waited on by both held answers. If an
  // ASSERT leaves the test early, destroying the promise makes it ready, so no answer stays
  // blocked.
  std::shared_future<void> liberada = liberar.get_future().share();
  backend.responder("busca/tudo.php", [liberada](const BackendRoteirizado::Pedido& pedido) {
    const std::string termo = pedido.consulta.find("termo")->second;
    if (termo == "nova") return std::pair{200, Json::parse(R"({"paginas":[{"titulo":"Da busca nova"}]})")};
    // This blocks whichever thread produces the answer. It cannot be the window's thread, or the
    // test would never get as far as set_value().
    liberada.wait();
    if (termo == "falha") return std::pair{500, Json::parse(R"({"sucesso":false,"erro":"Demorou"})")};
    return std::pair{200, Json::parse(R"({"paginas":[{"titulo":"Da busca velha"}]})")};
  });
  abrir();
  buscar("velha");
  buscar("falha");
  EXPECT_NE(campo(resultados(), "Buscando..."), nullptr);
  // Both held requests must have arrived before "nova" is sent, so that it is certainly the
  // latest. They are counted on arrival, while their answers are still waiting.
  ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("busca/tudo.php").size() == 2; }));
  buscar("nova");
  ASSERT_TRUE(esperar_resultados());
  EXPECT_EQ(vistos(), (std::vector<std::string>{"PÁGINAS", "Da busca nova"}));

  // The older answers arrive last and change nothing: no box comes up (one would throw here).
  liberar.set_value();
  ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("busca/tudo.php").size() == 3; }));
  const std::vector<std::string> novos{"PÁGINAS", "Da busca nova"};
  // Success means the wait runs out: the results must stay the same for the full 800 ms, the time
  // the late answers have to do something.
  EXPECT_FALSE(esperar_ate([&] { return vistos() != novos; }, std::chrono::milliseconds(800)));
}

TEST_F(TelaBuscaTeste, FalhaMostraACaixaEDeixaOBuscando) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("busca/tudo.php", 503, Json::parse(R"({"sucesso":false,"erro":"Busca indisponível"})"));
  abrir();
  CaixaVista erro;
  // The failure arrives after buscar() returns, so the step keeps turning events until the box has
  // filled `erro`. Ending sooner would leave wxTEST_DIALOG without the box it expects.
  auto passo = [&] {
    buscar("prova");
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Busca indisponível");
  processar_eventos();
  // "Buscando..." stays after the failure, so esperar_resultados() would never succeed here; the
  // step above waits for the box instead.
  EXPECT_EQ(vistos(), std::vector<std::string>{"texto: Buscando..."});
}

TEST_F(TelaBuscaTeste, MuitosResultadosSeguemAOrdemEMostramOFoco) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  Json paginas = Json::array();
  for (int i = 0; i < 250; ++i)
    paginas.push_back({{"id", "p" + std::to_string(i)}, {"titulo", "Página " + std::to_string(i)}});
  // The extra braces around the notebook make an array holding one object; with one pair fewer,
  // "cadernos" would be a plain object.
  backend.responder("busca/tudo.php", 200,
                    Json{{"cadernos", {{{"id", "c1"}, {"nome", "Artes"}}}}, {"paginas", paginas}});
  abrir();
  buscar("p");
  ASSERT_TRUE(esperar_resultados());

  auto botoes = todos<wxButton>(resultados());
  // One notebook plus 250 pages; section titles are not buttons. Button i + 1 is therefore page i,
  // and the last, botoes[250], is "Página 249".
  ASSERT_EQ(botoes.size(), 251u);
  EXPECT_EQ(rotulo(botoes[0]), "Artes");
  for (int i = 0; i < 250; ++i) EXPECT_EQ(rotulo(botoes[i + 1]), "Página " + std::to_string(i));
  // Going from the last to the middle to the first makes the list scroll far down, then back up in
  // two jumps.
  for (wxButton* alvo : {botoes[250], botoes[120], botoes[0]}) {
    SCOPED_TRACE(rotulo(alvo));
    conferir_foco_visivel(resultados(), alvo);
  }
  clicar(botao(janela_->painel_atual(), "← Mochila"));
  EXPECT_NE(tela<TelaDashboard>(), nullptr);
}

}  // namespace
}  // namespace lumaris::teste
