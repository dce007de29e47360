// The widget factories: geometry, labels, colours, accessible names and click binding.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris::ui {
namespace {

// Builds widgets with the factories on a fresh frame and panel for each test, then compares what
// wx reports with what the native GTK widgets hold. The two helpers reach the native side: one
// reads a widget's ATK name, the other finds an inner widget such as the text view or label inside
// a wx control. Click handlers count into locals captured by reference, so each click is sent
// while its counter is still in scope. Tests that depend on realized or resized native widgets
// also show the frame.
std::string nome_atk(GtkWidget* widget) {
  const char* nome = atk_object_get_name(gtk_widget_get_accessible(widget));
  // ATK gives null for a widget without a name, and a std::string cannot be built from null; an
  // unnamed widget therefore compares as "".
  return nome ? nome : "";
}

// The first widget under `raiz` (itself included, internal children too) that passes `tipo`.
GtkWidget* widget_interno(GtkWidget* raiz, GType tipo) {
  // The check also accepts derived types, so asking for a toggle button would match a check button
  // too.
  if (G_TYPE_CHECK_INSTANCE_TYPE(raiz, tipo)) return raiz;
  GtkWidget* achado = nullptr;
  if (GTK_IS_CONTAINER(raiz)) {
    // A GTK callback is a plain C function pointer, so the lambda below cannot capture; the type
    // sought and the place for the result travel through the one user pointer. The struct can live
    // on the stack because the traversal ends before this function returns.
    struct Busca {
      GType tipo;
      GtkWidget** achado;
    } busca{tipo, &achado};
    // forall, unlike foreach, also visits children a container made for itself, such as the button
    // inside a combo box.
    gtk_container_forall(
        GTK_CONTAINER(raiz),
        [](GtkWidget* filho, gpointer dado) {
          auto* b = static_cast<Busca*>(dado);
          // The traversal cannot be stopped early. Without this test, a later sibling holding no
          // match would overwrite the widget already found with null.
          if (!*b->achado) *b->achado = widget_interno(filho, b->tipo);
        },
        &busca);
  }
  return achado;
}

class Fabricas : public testing::Test {
 protected:
  void SetUp() override {
    janela_ = new wxFrame(nullptr, wxID_ANY, "fabricas");
    painel_ = new wxPanel(janela_);
    painel_->SetBackgroundColour(COR_FUNDO);
  }
  // Destroying the frame takes the panel and the widgets on it along, so the tests need not delete
  // them.
  void TearDown() override { janela_->Destroy(); }
  wxFrame* janela_ = nullptr;
  wxPanel* painel_ = nullptr;
};

TEST_F(Fabricas, CampoComRotuloNomeiaOCampoPeloRotulo) {
  // The cast gives both list elements the type long, which the loop needs to deduce one type. Zero
  // stands for the plain field, so `estilo != 0` below is also the expected password flag.
  for (const long estilo : {0L, static_cast<long>(wxTE_PASSWORD | wxTE_PROCESS_ENTER)}) {
    SCOPED_TRACE(estilo);
    auto [suporte, campo] = campo_com_rotulo(painel_, "Usuário ou e-mail", estilo);
    ASSERT_EQ(suporte->GetParent(), painel_);
    ASSERT_EQ(campo->GetParent(), suporte);
    EXPECT_FALSE(suporte->UseBgCol());

    const auto& filhos = suporte->GetChildren();
    // Stops the test before the indexing below could run past the end of the list.
    ASSERT_EQ(filhos.size(), 2u);
    auto* rotulo = dynamic_cast<wxStaticText*>(filhos[0]);
    ASSERT_NE(rotulo, nullptr);
    EXPECT_EQ(utf8(rotulo->GetLabel()), "Usuário ou e-mail");
    EXPECT_EQ(filhos[1], campo);

    EXPECT_TRUE(campo->IsEmpty());
    EXPECT_TRUE(campo->IsSingleLine());
    EXPECT_EQ(campo->HasFlag(wxTE_PASSWORD), estilo != 0);
    EXPECT_EQ(utf8(campo->GetName()), "Usuário ou e-mail");
    EXPECT_EQ(utf8(campo->GetHint()), "Usuário ou e-mail");
    EXPECT_EQ(nome_atk(campo->GetHandle()), "Usuário ou e-mail");

    auto* sizer = dynamic_cast<wxBoxSizer*>(suporte->GetSizer());
    ASSERT_NE(sizer, nullptr);
    EXPECT_EQ(sizer->GetOrientation(), wxVERTICAL);
    const auto* item_rotulo = sizer->GetItem(size_t{0});
    EXPECT_EQ(item_rotulo->GetWindow(), rotulo);
    EXPECT_EQ(item_rotulo->GetProportion(), 0);
    // wxALL covers the four border sides, so the masked value shows a gap under the label only and
    // no stretching across the width.
    EXPECT_EQ(item_rotulo->GetFlag() & (wxALL | wxEXPAND), wxBOTTOM);
    EXPECT_EQ(item_rotulo->GetBorder(), 4);
    const auto* item_campo = sizer->GetItem(size_t{1});
    EXPECT_EQ(item_campo->GetWindow(), campo);
    EXPECT_EQ(item_campo->GetProportion(), 0);
    EXPECT_EQ(item_campo->GetFlag() & (wxALL | wxEXPAND), wxEXPAND);
    EXPECT_EQ(item_campo->GetBorder(), 0);
  }
}

TEST_F(Fabricas, TextoExplicativoAlturaPelasQuebrasDoTextoInicial) {
  struct Caso {
    std::string texto;
    int largura;
    int altura;
  };
  // With no line break the height is 20 * (0 + 2) = 40, with one it is 60, and "a\nb\nc" has two,
  // giving 20 * (2 + 2) = 80.
  const std::vector<Caso> casos = {
      {"", 420, 40},
      {"Nenhum caderno ainda.", 420, 40},
      {"Primeira linha\nsegunda", 420, 60},
      {"a\nb\nc", 300, 80},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.texto);
    // Cases 420 wide leave the argument out, so they check the default width as well.
    wxTextCtrl* campo = caso.largura == 420 ? texto_explicativo(painel_, caso.texto)
                                            : texto_explicativo(painel_, caso.texto, caso.largura);
    EXPECT_EQ(campo->GetMinSize(), wxSize(caso.largura, caso.altura));
    EXPECT_EQ(utf8(campo->GetValue()), caso.texto);
    EXPECT_EQ(utf8(campo->GetName()), caso.texto);
    EXPECT_TRUE(campo->IsMultiLine());
    EXPECT_FALSE(campo->IsEditable());
    EXPECT_TRUE(campo->HasFlag(wxBORDER_NONE));
    EXPECT_TRUE(campo->AcceptsFocus());
    EXPECT_EQ(campo->GetBackgroundColour(), COR_FUNDO);
    // A multi-line wxTextCtrl's handle is the scrolled window around the text view; the view takes
    // the focus, so the name is looked for there.
    GtkWidget* vista = widget_interno(campo->GetHandle(), GTK_TYPE_TEXT_VIEW);
    ASSERT_NE(vista, nullptr);
    EXPECT_EQ(nome_atk(vista), caso.texto);
  }
}

TEST_F(Fabricas, TextoExplicativoGuardaNomeECorDaCriacao) {
  // Yellow differs from the colour set in SetUp, so a factory using a fixed background instead of
  // the parent's current one would fail.
  painel_->SetBackgroundColour(*wxYELLOW);
  wxTextCtrl* status = texto_explicativo(painel_, "Carregando...");
  painel_->SetBackgroundColour(COR_BRANCO);
  status->SetValue(wx("Pronto.\nDuas linhas agora"));
  EXPECT_EQ(status->GetBackgroundColour(), *wxYELLOW);
  EXPECT_EQ(utf8(status->GetName()), "Carregando...");
  // The new value has one line break and would give 60 if the height were worked out again; 40
  // shows that SetValue leaves it alone.
  EXPECT_EQ(status->GetMinSize().GetHeight(), 40);
}

TEST_F(Fabricas, BotoesCoresEUmaChamadaPorClique) {
  int primario = 0;
  int secundario = 0;
  wxButton* p = botao_primario(painel_, "Entrar", [&] { ++primario; });
  wxButton* s = botao_secundario(painel_, "Criar conta", [&] { ++secundario; });
  EXPECT_EQ(utf8(p->GetLabel()), "Entrar");
  EXPECT_EQ(p->GetBackgroundColour(), COR_PRIMARIA);
  EXPECT_EQ(p->GetForegroundColour(), COR_BRANCO);
  EXPECT_EQ(utf8(s->GetLabel()), "Criar conta");
  // Both checks being false means no colour of its own was set, which leaves the button to the
  // desktop theme.
  EXPECT_FALSE(s->UseBgCol());
  EXPECT_FALSE(s->UseForegroundColour());

  teste::clicar(p);
  // Unequal click counts, two and one, reveal both a handler run twice per click and handlers
  // bound to the wrong button.
  teste::clicar(p);
  teste::clicar(s);
  EXPECT_EQ(primario, 2);
  EXPECT_EQ(secundario, 1);
}

TEST_F(Fabricas, ItemDeListaTituloESubtitulo) {
  struct Caso {
    std::string titulo, subtitulo, rotulo;
  };
  const std::vector<Caso> casos = {
      {"Matemática", "", "Matemática"},
      {"Matemática", "Prof. João · 3 páginas", "Matemática\nProf. João · 3 páginas"},
      // The student's own "&" is shown as typed, not taken as a keyboard mnemonic.
      {"P&D", "Física & Química", "P&D\nFísica & Química"},
      {std::string(200, 'a'), std::string(300, 'b'), std::string(200, 'a') + "\n" + std::string(300, 'b')},
  };
  // Made alone, or in a list's group, where it takes its white from the group.
  auto* grupo = new wxPanel(painel_);
  marcar_grupo_de_lista(grupo);
  for (const auto& [pai, onde] : {std::pair<wxWindow*, const char*>{painel_, "só"}, {grupo, "no grupo"}})
    for (const auto& caso : casos) {
      SCOPED_TRACE(caso.rotulo + " " + onde);
      // The entry outlives this iteration but its handler refers to this counter, so it must be
      // clicked before the iteration ends.
      int cliques = 0;
      wxButton* item = item_lista_clicavel(pai, caso.titulo, caso.subtitulo, [&] { ++cliques; });
      // GetLabelText drops mnemonic marks: a label set as a bare "P&D" would come back as "PD", so
      // this passes only when the "&" was escaped.
      EXPECT_EQ(utf8(item->GetLabelText()), caso.rotulo);
      EXPECT_TRUE(item->HasFlag(wxBU_LEFT));
      EXPECT_EQ(item->GetBackgroundColour(), COR_BRANCO);
      // What GTK paints, not only what wx remembers.
      GdkRGBA* fundo = nullptr;
      // GTK hands back an allocated copy of the colour, which the caller frees; the argument list
      // ends with a null pointer.
      gtk_style_context_get(gtk_widget_get_style_context(item->GetHandle()), GTK_STATE_FLAG_NORMAL,
                            "background-color", &fundo, nullptr);
      ASSERT_NE(fundo, nullptr);
      // GTK channels run from 0 to 1, so 1.0 becomes 255; rounding keeps a value just under a
      // whole number from dropping by one.
      EXPECT_EQ(wxColour(wxRound(fundo->red * 255), wxRound(fundo->green * 255), wxRound(fundo->blue * 255)),
                COR_BRANCO);
      gdk_rgba_free(fundo);
      EXPECT_FALSE(item->UseForegroundColour());
      // The height kept from before the label was cut is the cut label's own: no line is lost.
      item->InvalidateBestSize();
      EXPECT_EQ(item->GetMinSize().GetHeight(), item->GetBestSize().GetHeight());
      teste::clicar(item);
      EXPECT_EQ(cliques, 1);
    }
}

// A label is cut with "…" as soon as its entry (or a task's check box) is made narrower than its
// text, before it is drawn, and stays cut when it grows again; one that fits is left whole.
TEST_F(Fabricas, ItemDeListaCortaORotuloSoQuandoNaoCabe) {
  struct Caso {
    std::string titulo;
    std::vector<int> larguras;  // set one after the other
    PangoEllipsizeMode corte;
  };
  const std::vector<Caso> casos = {
      {"Matemática", {400}, PANGO_ELLIPSIZE_NONE},
      {std::string(200, 'a'), {400}, PANGO_ELLIPSIZE_END},
      {std::string(200, 'a'), {400, 4000}, PANGO_ELLIPSIZE_END},
      {"Matemática", {4000, 60}, PANGO_ELLIPSIZE_END},
  };
  // std::function gives the two lambdas one type, and both results convert to wxControl*, so the
  // same checks serve both kinds.
  const std::vector<std::pair<const char*, std::function<wxControl*(const std::string&)>>> tipos = {
      {"entry",
       [&](const std::string& texto) { return item_lista_clicavel(painel_, texto, "Prof. Ana", [] {}); }},
      {"check box", [&](const std::string& texto) { return caixa_de_lista(painel_, texto); }},
  };
  janela_->Show();
  // The name is later compared with `tipos[0].first` as a pointer, which works because both come
  // from the same vector element.
  for (const auto& [tipo, fazer] : tipos) {
    for (const auto& caso : casos) {
      SCOPED_TRACE(std::string(tipo) + " " + caso.titulo.substr(0, 12) + " " +
                   std::to_string(caso.larguras.back()));
      wxControl* item = fazer(caso.titulo);
      // No event loop runs between these resizes and the check, so the cut must happen within
      // SetSize itself. In the last case 4000 leaves the label whole and 60 then cuts it.
      for (const int largura : caso.larguras) item->SetSize(wxSize(largura, item->GetMinSize().GetHeight()));
      GtkWidget* rotulo = widget_interno(item->GetHandle(), GTK_TYPE_LABEL);
      ASSERT_NE(rotulo, nullptr);
      EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(rotulo)), caso.corte);
      // What a screen reader says is the whole text.
      EXPECT_EQ(nome_atk(item->GetHandle()), caso.titulo + (tipo == tipos[0].first ? "\nProf. Ana" : ""));
      item->Destroy();
    }
  }
}

TEST_F(Fabricas, NomeAcessivelChegaAoWidgetQueRecebeFoco) {
  auto* multilinha =
      new wxTextCtrl(painel_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
  definir_nome_acessivel(multilinha, "Conteúdo da página");
  wxArrayString opcoes;
  opcoes.Add(wx("Nota"));
  opcoes.Add(wx("Tarefa"));
  auto* escolha = new wxChoice(painel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, opcoes);
  definir_nome_acessivel(escolha, "Tipo da página");
  janela_->Show();
  // The combo box builds its inner button when realized.
  ASSERT_TRUE(
      teste::esperar_ate([&] { return widget_interno(escolha->GetHandle(), GTK_TYPE_TOGGLE_BUTTON); }));

  EXPECT_EQ(utf8(multilinha->GetName()), "Conteúdo da página");
  EXPECT_EQ(nome_atk(widget_interno(multilinha->GetHandle(), GTK_TYPE_TEXT_VIEW)), "Conteúdo da página");
  EXPECT_EQ(utf8(escolha->GetName()), "Tipo da página");
  EXPECT_EQ(nome_atk(escolha->GetHandle()), "Tipo da página");
  // The name was set before the frame was shown, so it also has to reach a button that is built
  // afterwards.
  EXPECT_EQ(nome_atk(widget_interno(escolha->GetHandle(), GTK_TYPE_TOGGLE_BUTTON)), "Tipo da página");
}

}  // namespace
}  // namespace lumaris::ui
