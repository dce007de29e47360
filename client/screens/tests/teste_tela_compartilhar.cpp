// The share link: generated on every arrival, copied, opened over HTTP, revoked.
#include <httplib.h>
#include <wx/clipbrd.h>

#include "apoio_telas.h"
#include "screens/tela_caderno.h"
#include "screens/tela_compartilhar.h"

namespace lumaris::teste {
namespace {

// Drives the share-link screen through the main window, on a running server where the page behind
// the link matters and on scripted answers where failures or exact requests do. The helpers look
// widgets up by label in whichever panel is current, so a test first opens the screen and then
// waits for the status to leave its loading text before reading the link. Message boxes are
// answered by handlers set up around the click that raises them. The link itself is fetched by a
// separate HTTP client, which shows what a visitor would get.
const std::string kCampoLink = "Link de compartilhamento";

class TelaCompartilharTeste : public TelaTeste {
 protected:
  // Goes straight to the screen without passing through the notebook. The link request may still
  // be in flight on return, so callers follow this with esperar_status_final().
  TelaCompartilhar* abrir(const std::string& id, const std::string& nome) {
    janela_->ir_para_compartilhar(id, nome);
    return tela<TelaCompartilhar>();
  }
  wxStaticText* status() {
    // The third static text: title, notice, status.
    auto textos = todos<wxStaticText>(janela_->painel_atual());
    // The position depends on the order of the static texts in the panel, so a new one placed
    // before the status shifts it. With fewer than three texts the result is null.
    return textos.size() > 2 ? textos[2] : nullptr;
  }
  // A long status is broken into lines to fit the screen. Each break becomes a space here, so
  // "a\nb" reads "a b" and compares equal to the plain sentence; a check on the breaks themselves
  // must read the raw label.
  std::string texto_status() {
    std::string visto = rotulo(status());
    std::replace(visto.begin(), visto.end(), '\n', ' ');
    return visto;
  }
  // Success and failure both end the wait, since any text but the loading one counts as final. The
  // caller still has to check which of the two it got.
  bool esperar_status_final() {
    return esperar_ate([&] { return texto_status() != "Gerando link..."; });
  }
  // The qualifier is needed: inside the class the member hides the free function of the same name,
  // and an unqualified call would not compile with an argument.
  std::string anunciado() { return teste::anunciado(janela_); }
  wxTextCtrl* campo_link() { return campo(janela_->painel_atual(), kCampoLink); }
  // The copy button's state is told by which of these two lookups finds it. After a press
  // copiado() finds it and copiar() gives null, until the label goes back.
  wxButton* copiar() { return botao(janela_->painel_atual(), "Copiar link"); }
  wxButton* copiado() { return botao(janela_->painel_atual(), "Copiado!"); }
  // Asks for visibility and not existence, because after a failed generation the widgets are still
  // in the panel, just hidden. Call it while the button reads "Copiar link"; during the "Copiado!"
  // spell that lookup gives null.
  bool widgets_do_link_visiveis() {
    return campo_link()->IsShown() && botao(janela_->painel_atual(), "Copiar link")->IsShown() &&
           botao(janela_->painel_atual(), "Revogar este link")->IsShown();
  }
  static std::string area_de_transferencia() {
    // Holds the clipboard open until the function returns, which reading needs. The texts in
    // parentheses stand for a failed step, so a failing comparison shows which one it was.
    wxClipboardLocker trava;
    if (!trava) return "(a área de transferência não abriu)";
    wxTextDataObject dados;
    if (!wxTheClipboard->GetData(dados)) return "(sem texto)";
    return ui::utf8(dados.GetText());
  }
  // Status and body of a GET of `url` (on the test's server), as a browser would fetch it.
  static std::pair<int, std::string> abrir_no_navegador(const std::string& url) {
    const std::string base = url_servidor();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(url.rfind(base + "/c/", 0), 0u) << url;
    httplib::Client cliente(base);
    auto resposta = cliente.Get(url.substr(base.size()));
    // No answer at all becomes status 0, which matches neither the 200 nor the 404 the tests
    // expect.
    if (!resposta) return {0, {}};
    return {resposta->status, resposta->body};
  }
};

TEST_F(TelaCompartilharTeste, LinkCopiadoAbreAPaginaAteSerRevogado) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Química", "Exatas", "Rui");
  // Gives the notebook recognisable content; the page's title is later searched for in the HTML
  // the link serves.
  post("paginas/criar.php",
       {{"cadernoId", id}, {"titulo", "Tabela periódica"}, {"conteudo", "Metais"}, {"tipo", "nota"}});

  janela_->ir_para_caderno(id, "Química", "Rui");
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(botao(janela_->painel_atual(), "Compartilhar"));
  auto* painel = tela<TelaCompartilhar>();
  ASSERT_NE(painel, nullptr);
  EXPECT_EQ(painel->GetBackgroundColour(), ui::COR_FUNDO);
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel, "← Voltar"));
  auto* titulo = texto_fixo(painel, "Compartilhar caderno");
  ASSERT_NE(titulo, nullptr);
  EXPECT_EQ(titulo->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_NE(texto_fixo(painel, "Esse link fica válido por 30 dias, ou até você revogar."), nullptr);
  ASSERT_NE(campo_link(), nullptr);
  EXPECT_FALSE(campo_link()->IsEditable());
  EXPECT_TRUE(campo_link()->HasFlag(wxTE_CENTRE));

  ASSERT_TRUE(esperar_status_final());
  EXPECT_EQ(texto_status(), "Link pronto pra \"Química\":");
  EXPECT_TRUE(widgets_do_link_visiveis());
  // The outcome is spoken where the student is, the back button.
  EXPECT_EQ(anunciado(), "Link pronto pra \"Química\":");
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel, "← Voltar"));
  // Copied out now because the field goes away with the screen, while the link is needed again
  // after the revocation.
  const std::string link = ui::utf8(campo_link()->GetValue());
  auto [status_antes, pagina] = abrir_no_navegador(link);
  EXPECT_EQ(status_antes, 200);
  EXPECT_NE(pagina.find("Tabela periódica"), std::string::npos);

  clicar(copiar());
  EXPECT_NE(copiado(), nullptr);
  EXPECT_EQ(area_de_transferencia(), link);

  CaixaVista pergunta;
  // The wait belongs inside the step: the handlers set by wxTEST_DIALOG are active just while it
  // runs, and the screen changes once the revocation has been answered.
  auto passo = [&] {
    clicar(botao(painel, "Revogar este link"));
    esperar_ate([&] { return tela<TelaCaderno>() != nullptr; });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_YES, &pergunta));
  EXPECT_EQ(pergunta.titulo, "Revogar link");
  EXPECT_EQ(pergunta.mensagem, "Quem já tiver esse link não vai mais conseguir abrir. Tem certeza?");
  EXPECT_TRUE(pergunta.estilo & wxYES_NO);
  // Back on the notebook, whose teacher this screen never knew.
  auto* caderno = tela<TelaCaderno>();
  ASSERT_NE(caderno, nullptr);
  EXPECT_NE(texto_fixo(caderno, "Química"), nullptr);
  EXPECT_EQ(campo(caderno, "Professor: Rui"), nullptr);
  // The same address that gave 200 above must now be unknown to the server.
  EXPECT_EQ(abrir_no_navegador(link).first, 404);

  // The copy on the clipboard (the press's 2-second reset is still pending) outlives the screen.
  processar_eventos();
  EXPECT_EQ(area_de_transferencia(), link);
}

TEST_F(TelaCompartilharTeste, CadaAberturaGeraUmLink) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Artes");
  std::vector<std::string> links;
  for (int i = 0; i < 2; ++i) {
    // An empty name is accepted and simply leaves the quotes in the status empty.
    abrir(id, "");
    ASSERT_TRUE(esperar_status_final());
    EXPECT_EQ(texto_status(), "Link pronto pra \"\":");
    links.push_back(ui::utf8(campo_link()->GetValue()));
    // Leaving does not revoke.
    clicar(botao(janela_->painel_atual(), "← Voltar"));
    ASSERT_NE(tela<TelaCaderno>(), nullptr);
  }
  EXPECT_NE(links[0], links[1]);
  // Fetched after both visits, so this also shows that generating the second link left the first
  // one working.
  for (const auto& link : links) EXPECT_EQ(abrir_no_navegador(link).first, 200) << link;
}

TEST_F(TelaCompartilharTeste, FalhaNaGeracaoFicaNaLinhaDeStatus) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  const std::string longa =
      "O servidor de links está em manutenção programada e volta a funcionar em alguns minutos, tente de "
      "novo";
  // The last two answers have status 200 but carry just one of token and url. The screen needs
  // both, one to revoke and the other to copy, so each counts as a failure.
  struct Caso {
    int status;
    Json resposta;
    std::string texto;
  } casos[] = {
      {500, {{"sucesso", false}, {"erro", longa}}, "Não consegui gerar o link: " + longa},
      // An answer without the link is no link: nothing to copy or revoke.
      {200, {{"token", "t1"}}, "Não consegui gerar o link: o servidor não mandou o link."},
      {200, {{"url", "http://127.0.0.1:1/c/x"}}, "Não consegui gerar o link: o servidor não mandou o link."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.texto);
    backend.responder("compartilhar/gerar.php", caso.status, caso.resposta);
    auto* painel = abrir("c7", "Física");
    ASSERT_TRUE(esperar_status_final());
    EXPECT_EQ(texto_status(), caso.texto);
    EXPECT_FALSE(campo_link()->IsShown());
    EXPECT_FALSE(botao(painel, "Copiar link")->IsShown());
    EXPECT_FALSE(botao(painel, "Revogar este link")->IsShown());
    EXPECT_EQ(anunciado(), caso.texto);
    // The server's text has no length limit of its own here, so the label must wrap within 400
    // pixels.
    EXPECT_LE(status()->GetSize().GetWidth(), 400);
  }
  // The long text is broken into centred lines.
  backend.responder("compartilhar/gerar.php", 500, Json{{"sucesso", false}, {"erro", longa}});
  abrir("c7", "Física");
  ASSERT_TRUE(esperar_status_final());
  EXPECT_NE(rotulo(status()).find('\n'), std::string::npos);
  auto pedidos = backend.pedidos("compartilhar/gerar.php");
  // Three table cases plus the extra opening for the line breaks: one request per arrival.
  ASSERT_EQ(pedidos.size(), 4u);
  EXPECT_EQ(pedidos[0].metodo, "POST");
  EXPECT_EQ(pedidos[0].corpo.dump(), R"({"cadernoId":"c7"})");
}

TEST_F(TelaCompartilharTeste, CopiarDuasVezesVoltaAoRotuloDoisSegundosDepoisDaPrimeira) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("compartilhar/gerar.php", 200,
                    Json{{"token", "tok-1"}, {"url", "http://127.0.0.1:9/c/tok-1"}});
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  abrir("c1", "Química");
  ASSERT_TRUE(esperar_status_final());

  // Read before the click, so the measured time cannot come out shorter than the real time since
  // the press.
  const auto primeira = std::chrono::steady_clock::now();
  clicar(copiar());
  ASSERT_NE(copiado(), nullptr);
  EXPECT_EQ(anunciado(), "Copiado!");
  EXPECT_EQ(area_de_transferencia(), "http://127.0.0.1:9/c/tok-1");
  // This wait is meant to run out. It shows the label holding for 700 ms and also spaces the
  // second press from the first.
  ASSERT_FALSE(esperar_ate([&] { return copiar() != nullptr; }, std::chrono::milliseconds(700)));
  clicar(copiado());
  ASSERT_TRUE(esperar_ate([&] { return copiar() != nullptr; }, std::chrono::seconds(5)));
  // The first press's reset is due at about 2000 ms and the second's at about 2700 ms, so a result
  // between 1900 and 2600 can come only from the first. The 1200 ms wait that follows reaches past
  // 2700.
  const auto decorrido = std::chrono::steady_clock::now() - primeira;
  EXPECT_GE(decorrido, std::chrono::milliseconds(1900));
  // Well before the second press's own 2 seconds were over.
  EXPECT_LT(decorrido, std::chrono::milliseconds(2600));
  // ... and the second reset leaves it so.
  EXPECT_FALSE(esperar_ate([&] { return copiar() == nullptr; }, std::chrono::milliseconds(1200)));

  // Leaving right after a copy: the pending reset finds no screen and does nothing.
  clicar(copiar());
  clicar(botao(janela_->painel_atual(), "← Voltar"));
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  // The condition is never true, so the wait lasts its full 2300 ms, longer than the 2-second
  // reset.
  esperar_ate([] { return false; }, std::chrono::milliseconds(2300));
  EXPECT_NE(tela<TelaCaderno>(), nullptr);
}

TEST_F(TelaCompartilharTeste, RevogarRecusadoOuQueFalhaFicaNaTela) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("compartilhar/gerar.php", 200,
                    Json{{"token", "tok-9"}, {"url", "http://127.0.0.1:9/c/tok-9"}});
  backend.responder("compartilhar/revogar.php", 500,
                    Json{{"sucesso", false}, {"erro", "Não deu pra revogar"}});
  auto* painel = abrir("c1", "Química");
  ASSERT_TRUE(esperar_status_final());

  wxTEST_DIALOG(clicar(botao(painel, "Revogar este link")), RespostaCaixa(wxID_NO));
  // Lets pending events run first, so a request wrongly queued by the "No" answer would show up in
  // the check.
  processar_eventos();
  EXPECT_TRUE(backend.pedidos("compartilhar/revogar.php").empty());

  CaixaVista erro;
  auto passo = [&] {
    clicar(botao(painel, "Revogar este link"));
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  // The handlers are used in order: the first confirms the question, the second closes the error
  // box that comes after the server's refusal.
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_YES), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Não deu pra revogar");
  EXPECT_EQ(tela<TelaCompartilhar>(), painel);
  EXPECT_TRUE(widgets_do_link_visiveis());
  EXPECT_EQ(ui::utf8(campo_link()->GetValue()), "http://127.0.0.1:9/c/tok-9");
  auto revogacoes = backend.pedidos("compartilhar/revogar.php");
  // One request and not two, since the refused confirmation sent nothing. The body carries the
  // token and not the address.
  ASSERT_EQ(revogacoes.size(), 1u);
  EXPECT_EQ(revogacoes[0].corpo.dump(), R"({"token":"tok-9"})");
}

}  // namespace
}  // namespace lumaris::teste
