// Widget factories that carry the accessibility rules: fields named by their labels, information
// in focusable read-only fields, list entries as real buttons.
#include <gtk/gtk.h>

#include <algorithm>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

namespace {

void ligar(wxButton* botao, std::function<void()> ao_clicar) {
  botao->Bind(wxEVT_BUTTON, [ao_clicar = std::move(ao_clicar)](wxCommandEvent&) { ao_clicar(); });
}

constexpr const char* CLASSE_ENTRADA = "lumaris-entrada-lista";
constexpr const char* CLASSE_GRUPO = "lumaris-grupo-lista";

// The rules wx gives a button with a background colour, installed once per display and kept by
// it. A style sheet of its own per entry hangs a handler on the display's shared style cascade,
// and destroying each entry walks all of them: leaving a screen with thousands of entries took
// seconds growing with the square of their count.
// An entry matches by the class of the list group it is made in, or else by its own. Its own
// class is added once the entry is styled, and GTK then styles it again, in that moment and in
// the next frame: a tenth of a long list's build.
// No transition: the theme animated the change of an entry's own class for a fifth of a second,
// restyling and repainting each one at every frame while a list was built.
void instalar_estilo_entradas() {
  GdkScreen* tela = gdk_screen_get_default();
  if (!tela || g_object_get_data(G_OBJECT(tela), CLASSE_ENTRADA)) return;
  const wxString entrada = wxString("button.") + CLASSE_ENTRADA;
  const wxString no_grupo = wxString(".") + CLASSE_GRUPO + " button";
  const wxString css = wxString::Format(
      "%s, %s label, %s, %s label {background:%s; transition:none;}"
      "%s:selected, %s label:selected, %s:selected, %s label:selected"
      " {color:rgb(255,255,255);background:rgb(53,132,228)}",
      entrada, entrada, no_grupo, no_grupo, COR_BRANCO.GetAsString(wxC2S_CSS_SYNTAX), entrada, entrada,
      no_grupo, no_grupo);
  GtkCssProvider* estilo = gtk_css_provider_new();
  gtk_css_provider_load_from_data(estilo, css.utf8_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(tela, GTK_STYLE_PROVIDER(estilo),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(tela), CLASSE_ENTRADA, estilo, g_object_unref);
}

bool tem_classe(GtkWidget* widget, const char* classe) {
  return widget && gtk_style_context_has_class(gtk_widget_get_style_context(widget), classe);
}

constexpr const char* CHAVE_FOCO = "lumaris-foco";
constexpr int kLarguraMinimaEntrada = 120;
constexpr const char* CLASSE_PRIMARIA = "lumaris-primaria";

// Focus rings that WCAG 2.2 accepts (3:1 against what is next to them), once per display: the
// theme's ring is dashed at 30 % of the text colour, 1.3:1 on the primary buttons. Solid, 2 px,
// in COR_TEXTO (15:1 on the light backgrounds, white entries included); on primary buttons in
// white (5.3:1 on COR_PRIMARIA), which is also their text colour.
void instalar_estilo_foco() {
  GdkScreen* tela = gdk_screen_get_default();
  if (!tela || g_object_get_data(G_OBJECT(tela), CHAVE_FOCO)) return;
  const wxString css = wxString::Format(
      "button:focus, checkbutton:focus, radiobutton:focus {outline-style:solid; outline-width:2px;"
      " outline-offset:-4px; outline-color:%s;}"
      "button.%s:focus {outline-color:%s;}",
      COR_TEXTO.GetAsString(wxC2S_CSS_SYNTAX), CLASSE_PRIMARIA, COR_BRANCO.GetAsString(wxC2S_CSS_SYNTAX));
  GtkCssProvider* estilo = gtk_css_provider_new();
  gtk_css_provider_load_from_data(estilo, css.utf8_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(tela, GTK_STYLE_PROVIDER(estilo),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(tela), CHAVE_FOCO, estilo, g_object_unref);
}

// A list entry whose white background comes from the shared style sheet; any other colour or
// font goes back to wx's own per-widget style.
class EntradaLista : public wxButton {
 public:
  EntradaLista(wxWindow* pai, const wxString& rotulo)
      : wxButton(pai, wxID_ANY, rotulo, wxDefaultPosition, wxDefaultSize, wxBU_LEFT) {}

  // White takes only the class: wx would also parse a style sheet of this entry's own, which
  // DoApplyWidgetStyle then leaves unused, a twentieth of a list's build.
  bool SetBackgroundColour(const wxColour& cor) override {
    if (!so_a_classe(cor)) return wxButton::SetBackgroundColour(cor);
    if (!wxWindowBase::SetBackgroundColour(cor)) return false;
    usar_classe();
    return true;
  }

 protected:
  void DoApplyWidgetStyle(GtkRcStyle* estilo) override {
    if (!so_a_classe(GetBackgroundColour())) {
      wxButton::DoApplyWidgetStyle(estilo);
      return;
    }
    usar_classe();
  }

 private:
  // The common look (white, the theme's text and font) comes from the entries' CSS class alone.
  bool so_a_classe(const wxColour& fundo) const { return fundo == COR_BRANCO && !m_hasFgCol && !m_hasFont; }
  void usar_classe() {
    instalar_estilo_entradas();
    if (!tem_classe(GetParent() ? GetParent()->GetHandle() : nullptr, CLASSE_GRUPO))
      gtk_style_context_add_class(gtk_widget_get_style_context(m_widget), CLASSE_ENTRADA);
  }
};

}  // namespace

void altura_do_texto(wxTextCtrl* campo) {
  if (campo->IsMultiLine()) return;
  gint minima = 0, natural = 0;
  gtk_widget_get_preferred_height(campo->GetHandle(), &minima, &natural);
  if (natural > campo->GetBestSize().GetHeight()) campo->SetMinSize(wxSize(-1, natural));
}

std::pair<wxPanel*, wxTextCtrl*> campo_com_rotulo(wxWindow* painel_pai, const std::string& rotulo_texto,
                                                  long estilo) {
  auto* painel = new wxPanel(painel_pai);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* rotulo = new wxStaticText(painel, wxID_ANY, wx(rotulo_texto));
  auto* campo = new wxTextCtrl(painel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, estilo,
                               wxDefaultValidator, wx(rotulo_texto));
  definir_nome_acessivel(campo, rotulo_texto);
  campo->SetHint(wx(rotulo_texto));
  altura_do_texto(campo);
  sizer->Add(rotulo, 0, wxBOTTOM, 4);
  sizer->Add(campo, 0, wxEXPAND);
  painel->SetSizer(sizer);
  return {painel, campo};
}

namespace {

// 20 pixels a line for the text's line breaks plus two, or more where the text, wrapped at
// `largura` in the field's own font (the desktop's text size included), needs more: counting
// only the breaks cut a wrapped explanation after its second line. Gives whether it changed.
bool dar_altura_ao_texto(wxTextCtrl* campo, const std::string& texto, int largura) {
  const auto quebras = static_cast<int>(std::count(texto.begin(), texto.end(), '\n'));
  int altura = 20 * (quebras + 2);
  if (GtkWidget* vista = gtk_bin_get_child(GTK_BIN(campo->GetHandle())); vista && GTK_IS_TEXT_VIEW(vista)) {
    GtkTextView* texto_gtk = GTK_TEXT_VIEW(vista);
    PangoLayout* linhas = gtk_widget_create_pango_layout(vista, texto.c_str());
    const int margens = gtk_text_view_get_left_margin(texto_gtk) + gtk_text_view_get_right_margin(texto_gtk);
    pango_layout_set_width(linhas, std::max(1, largura - margens) * PANGO_SCALE);
    pango_layout_set_wrap(linhas, PANGO_WRAP_WORD_CHAR);
    int largura_usada = 0, altura_usada = 0;
    pango_layout_get_pixel_size(linhas, &largura_usada, &altura_usada);
    g_object_unref(linhas);
    altura = std::max(altura, altura_usada + gtk_text_view_get_top_margin(texto_gtk) +
                                  gtk_text_view_get_bottom_margin(texto_gtk));
  }
  if (campo->GetMinSize() == wxSize(largura, altura)) return false;
  campo->SetMinSize(wxSize(largura, altura));
  return true;
}

}  // namespace

wxTextCtrl* texto_explicativo(wxWindow* painel_pai, const std::string& texto, int largura) {
  auto* campo = new wxTextCtrl(painel_pai, wxID_ANY, wx(texto), wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE, wxDefaultValidator, wx(texto));
  definir_nome_acessivel(campo, texto);
  campo->SetBackgroundColour(painel_pai->GetBackgroundColour());
  dar_altura_ao_texto(campo, texto, largura);
  return campo;
}

void atualizar_status(wxTextCtrl* campo, const std::string& texto) {
  campo->ChangeValue(wx(texto));
  definir_nome_acessivel(campo, texto);
  const bool nova_altura = dar_altura_ao_texto(campo, texto, campo->GetMinSize().GetWidth());
  if (campo->IsShown() != !texto.empty() || nova_altura) {
    campo->Show(!texto.empty());
    campo->GetParent()->Layout();
  }
  anunciar(campo, texto);
}

wxButton* botao_primario(wxWindow* painel, const std::string& texto, std::function<void()> ao_clicar) {
  auto* botao = new wxButton(painel, wxID_ANY, wx(texto));
  botao->SetBackgroundColour(COR_PRIMARIA);
  botao->SetForegroundColour(COR_BRANCO);
  instalar_estilo_foco();
  gtk_style_context_add_class(gtk_widget_get_style_context(botao->GetHandle()), CLASSE_PRIMARIA);
  ligar(botao, std::move(ao_clicar));
  return botao;
}

wxButton* botao_secundario(wxWindow* painel, const std::string& texto, std::function<void()> ao_clicar) {
  auto* botao = new wxButton(painel, wxID_ANY, wx(texto));
  instalar_estilo_foco();
  ligar(botao, std::move(ao_clicar));
  return botao;
}

namespace {

// A long label ends in "…" at the list's width instead of running past its edge; the accessible
// name keeps the whole text. `controle` is a button or check box whose child is its label.
void cortar_quando_nao_couber(wxControl* controle) {
  GtkWidget* texto = gtk_bin_get_child(GTK_BIN(controle->GetHandle()));
  if (!texto || !GTK_IS_LABEL(texto)) return;
  // Cut at the end of each line, the label keeps its height, measured when it was made: sizing
  // the cut label again took a tenth of a list's build.
  const wxSize inteira = controle->GetBestSize();
  controle->SetMinSize(wxSize(kLarguraMinimaEntrada, inteira.GetHeight()));
  // Only once the control is narrower than its whole text: GTK measures and lays out a label that
  // may be cut anew, with its text shaped again, every time it sizes it, and a list's build
  // spent a sixth of its time there for entries that all fitted. The size is set (and this
  // sent) before the control is next drawn, and a label once cut stays so.
  // Looked up again each time: GTK may replace the label when the control's text is set.
  controle->Bind(wxEVT_SIZE, [controle, largura = inteira.GetWidth()](wxSizeEvent& evento) {
    evento.Skip();
    if (evento.GetSize().GetWidth() >= largura) return;
    if (GtkWidget* filho = gtk_bin_get_child(GTK_BIN(controle->GetHandle())); filho && GTK_IS_LABEL(filho))
      gtk_label_set_ellipsize(GTK_LABEL(filho), PANGO_ELLIPSIZE_END);
  });
}

}  // namespace

wxButton* item_lista_clicavel(wxWindow* painel_pai, const std::string& titulo, const std::string& subtitulo,
                              std::function<void()> ao_clicar) {
  const std::string rotulo = subtitulo.empty() ? titulo : titulo + "\n" + subtitulo;
  // Titles are the student's own text: an "&" in them is a character, not a mnemonic mark.
  auto* botao = new EntradaLista(painel_pai, wxControl::EscapeMnemonics(wx(rotulo)));
  botao->SetBackgroundColour(COR_BRANCO);
  instalar_estilo_foco();
  cortar_quando_nao_couber(botao);
  ligar(botao, std::move(ao_clicar));
  return botao;
}

void marcar_grupo_de_lista(wxWindow* grupo) {
  instalar_estilo_entradas();
  gtk_style_context_add_class(gtk_widget_get_style_context(grupo->GetHandle()), CLASSE_GRUPO);
}

wxCheckBox* caixa_de_lista(wxWindow* painel_pai, const std::string& rotulo) {
  auto* caixa = new wxCheckBox(painel_pai, wxID_ANY, wxControl::EscapeMnemonics(wx(rotulo)));
  cortar_quando_nao_couber(caixa);
  return caixa;
}

}  // namespace lumaris::ui
