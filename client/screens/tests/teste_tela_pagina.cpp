// The page screen: what it shows, its accessible name, deletion and the way back.
#include "apoio_telas.h"
#include "screens/tela_caderno.h"
#include "screens/tela_pagina.h"

namespace lumaris::teste {
namespace {

// Shows a page given as JSON and checks what the screen makes of it, then deletes it or goes back.
// abrir hands the page to the main window with the notebook's id, name and teacher, which the
// screen needs in order to rebuild the notebook screen on the way back. Deletion runs through a
// question, a request and an outcome box; a refusal or a failure leaves the same panel open. One
// deletion test works against the server, while the failure and the return from a search use
// scripted answers.
class TelaPaginaTeste : public TelaTeste {
 protected:
  TelaPagina* abrir(const Json& pagina, const std::string& id = "c1", const std::string& nome = "Química",
                    const std::string& professor = "Rui") {
    janela_->ir_para_pagina(pagina, id, nome, professor);
    auto* painel = tela<TelaPagina>();
    EXPECT_NE(painel, nullptr);
    return painel;
  }
  // The screen's one text field, which carries the page's text.
  wxTextCtrl* conteudo(wxWindow* painel) {
    // Expects exactly one field, but goes on after a mismatch and gives nullptr when there is
    // none, so callers check the pointer before using it.
    auto campos = todos<wxTextCtrl>(painel);
    EXPECT_EQ(campos.size(), 1u);
    return campos.empty() ? nullptr : campos.front();
  }
};

TEST_F(TelaPaginaTeste, OQueAPaginaMostra) {
  struct Caso {
    // The cases cover missing, null and empty members. Empty or null content shows "(sem
    // conteúdo)", and an empty due date counts as none. The type is matched exactly, so "Tarefa"
    // with a capital in p4 is shown as a note. A due date is shown as it stands, "sexta" included,
    // and on a note too.
    const char* pagina;
    const char* tipo;
    const char* titulo;
    const char* entrega;  // nullptr: no due-date line
    const char* texto;
    const char* nome_acessivel;
  } casos[] = {
      {R"({"id":"p1","tipo":"tarefa","titulo":"Prova","dataEntrega":"2026-03-10","conteudo":"cap. 2"})",
       "Tarefa", "Prova", "Entrega: 2026-03-10", "cap. 2", "Tarefa: Prova, entrega 2026-03-10. Conteúdo"},
      {R"({"id":"p2","tipo":"nota","titulo":"Resumo","conteudo":""})", "Nota", "Resumo", nullptr,
       "(sem conteúdo)", "Nota: Resumo. Conteúdo"},
      {R"({"id":"p3","tipo":"nota","titulo":"Lembrete","dataEntrega":"sexta","conteudo":null})", "Nota",
       "Lembrete", "Entrega: sexta", "(sem conteúdo)", "Nota: Lembrete, entrega sexta. Conteúdo"},
      {R"({"id":"p4","tipo":"Tarefa","dataEntrega":""})", "Nota", "", nullptr, "(sem conteúdo)",
       "Nota: . Conteúdo"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.pagina);
    auto* painel = abrir(Json::parse(caso.pagina));
    ASSERT_NE(painel, nullptr);
    EXPECT_EQ(painel->GetBackgroundColour(), ui::COR_FUNDO);
    auto textos = todos<wxStaticText>(painel);
    // The texts are type, title and, if there is one, the due date, in that order. The count is
    // asserted first because the indexes below rely on it.
    ASSERT_EQ(textos.size(), caso.entrega ? 3u : 2u);
    EXPECT_EQ(rotulo(textos[0]), caso.tipo);
    EXPECT_EQ(textos[0]->GetForegroundColour(), ui::COR_TEXTO_SECUNDARIO);
    EXPECT_EQ(rotulo(textos[1]), caso.titulo);
    EXPECT_EQ(textos[1]->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    if (caso.entrega) {
      EXPECT_EQ(rotulo(textos[2]), caso.entrega);
      EXPECT_EQ(textos[2]->GetForegroundColour(), ui::COR_TEXTO_SECUNDARIO);
    }
    wxTextCtrl* campo_conteudo = conteudo(painel);
    ASSERT_NE(campo_conteudo, nullptr);
    EXPECT_EQ(ui::utf8(campo_conteudo->GetValue()), caso.texto);
    // The name carries type, title and due date, since the field's own text has none of them.
    // Without a date the ", entrega" part drops out, and an empty title leaves "Nota: . Conteúdo".
    EXPECT_EQ(campo_conteudo->GetName().utf8_string(), caso.nome_acessivel);
    EXPECT_FALSE(campo_conteudo->IsEditable());
    EXPECT_EQ(rotulos_dos_botoes(painel),
              (std::vector<std::string>{"← Voltar", "Enviar por e-mail", "Excluir página"}));
  }
}

TEST_F(TelaPaginaTeste, ExcluirNoServidorVoltaAoCaderno) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("História", "", "Ana");
  post("paginas/criar.php", {{"cadernoId", id},
                             {"titulo", "Revolução"},
                             {"conteudo", "1789"},
                             {"tipo", "nota"},
                             {"dataEntrega", ""}});
  // The page is taken from the server's list so that it carries the id the server gave it, which
  // the deletion needs.
  Json pagina = get("paginas/listar.php", {{"cadernoId", id}})["paginas"][0];
  auto* painel = abrir(pagina, id, "História", "Ana");

  CaixaVista pergunta;
  // First round: the answer is no, so neither the screen nor the server's list may change.
  wxTEST_DIALOG(clicar(botao(painel, "Excluir página")), RespostaCaixa(wxID_NO, &pergunta));
  EXPECT_EQ(pergunta.titulo, "Excluir página");
  EXPECT_EQ(pergunta.mensagem, "Tem certeza que quer excluir \"Revolução\"? Não dá pra desfazer.");
  processar_eventos();
  EXPECT_EQ(tela<TelaPagina>(), painel);
  EXPECT_EQ(get("paginas/listar.php", {{"cadernoId", id}})["paginas"].size(), 1u);

  CaixaVista aviso;
  // The wait is part of the step because the second box comes only with the server's answer, and
  // both expected boxes must be answered before wxTEST_DIALOG ends.
  auto passo = [&] {
    clicar(botao(painel, "Excluir página"));
    esperar_ate([&] { return tela<TelaCaderno>() != nullptr; });
  };
  // The answers are used in order: yes to the question, then OK to the outcome.
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_YES), RespostaCaixa(wxID_OK, &aviso));
  EXPECT_EQ(aviso.titulo, "Lumaris");
  EXPECT_EQ(aviso.mensagem, "Página excluída.");
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_NE(campo(janela_->painel_atual(), "Professor: Ana"), nullptr);
  EXPECT_TRUE(get("paginas/listar.php", {{"cadernoId", id}}).value("paginas", Json::array()).empty());
}

TEST_F(TelaPaginaTeste, FalhaAoExcluirFicaNaPagina) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/excluir.php", 404,
                    Json::parse(R"({"sucesso":false,"erro":"Página não encontrada"})"));
  // A page with nothing but an id, so the question below has to cope with a missing title and
  // shows empty quotes.
  auto* painel = abrir(Json::parse(R"({"id":"p9"})"), "c1", "", "");

  CaixaVista pergunta, erro;
  auto passo = [&] {
    clicar(botao(painel, "Excluir página"));
    // The error text is filled in when its box is answered, so waiting for it keeps the step
    // running until the failure has been shown.
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_YES, &pergunta), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(pergunta.mensagem, "Tem certeza que quer excluir \"\"? Não dá pra desfazer.");
  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Página não encontrada");
  EXPECT_EQ(tela<TelaPagina>(), painel);
  auto exclusoes = backend.pedidos("paginas/excluir.php");
  ASSERT_EQ(exclusoes.size(), 1u);
  // The page's id is all that is sent; the notebook's id stays out of the request.
  EXPECT_EQ(exclusoes[0].corpo.dump(), R"({"paginaId":"p9"})");
}

TEST_F(TelaPaginaTeste, PaginaDaBuscaVoltaSemNomeNemProfessor) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  // Name and teacher are passed empty, as only the notebook's id is known here.
  auto* painel = abrir(Json::parse(R"({"id":"p1","titulo":"Prova","cadernoId":"c7"})"), "c7", "", "");
  clicar(botao(painel, "← Voltar"));
  auto* caderno = tela<TelaCaderno>();
  ASSERT_NE(caderno, nullptr);
  // Needed before counting fields: until the load ends, the list does not yet hold its final text.
  ASSERT_TRUE(esperar_lista_carregada());
  // Title empty, and no teacher line: the only text field is the empty-list text.
  EXPECT_NE(texto_fixo(caderno, ""), nullptr);
  EXPECT_EQ(todos<wxTextCtrl>(caderno).size(), 1u);
  // The id given on opening must survive the way back and pick the notebook whose pages are
  // loaded.
  EXPECT_EQ(backend.pedidos("paginas/listar.php").back().consulta.find("cadernoId")->second, "c7");
}

}  // namespace
}  // namespace lumaris::teste
