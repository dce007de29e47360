#include "screens/lista_rolavel.h"

#include <gtk/gtk.h>

#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

constexpr const char* kClasseEntrada = "lumaris-entrada-lista";

// The rules wx gives a white button, once for the whole screen: a style sheet per widget hangs a
// handler on the screen's shared style cascade, and destroying each widget walks all of them.
void instalar_estilo_entradas() {
  static bool instalado = false;
  if (instalado) return;
  instalado = true;
  auto css_de = [](const wxColour& cor) { return cor.GetAsString(wxC2S_CSS_SYNTAX); };
  const wxString css = wxString::Format(
      "button.%s, button.%s label {background:%s;}"
      "button.%s:selected, button.%s label:selected {color:%s;background:%s}",
      kClasseEntrada, kClasseEntrada, css_de(ui::COR_BRANCO), kClasseEntrada, kClasseEntrada,
      css_de(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)),
      css_de(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
  GtkCssProvider* estilo = gtk_css_provider_new();
  gtk_css_provider_load_from_data(estilo, css.utf8_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(estilo),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(estilo);
}

class EntradaClicavel : public wxButton {
 public:
  EntradaClicavel(wxWindow* pai, const wxString& rotulo)
      : wxButton(pai, wxID_ANY, rotulo, wxDefaultPosition, wxDefaultSize, wxBU_LEFT) {}

 protected:
  void DoApplyWidgetStyle(GtkRcStyle* estilo) override {
    if (m_hasFgCol || m_hasFont || GetBackgroundColour() != ui::COR_BRANCO) {
      gtk_style_context_remove_class(gtk_widget_get_style_context(m_widget), kClasseEntrada);
      wxButton::DoApplyWidgetStyle(estilo);
      return;
    }
    instalar_estilo_entradas();
    gtk_style_context_add_class(gtk_widget_get_style_context(m_widget), kClasseEntrada);
  }
};

}  // namespace

wxButton* ListaRolavel::nova_entrada_clicavel(wxWindow* pai, const std::string& titulo,
                                              const std::string& subtitulo, std::function<void()> ao_clicar) {
  const std::string rotulo = subtitulo.empty() ? titulo : titulo + "\n" + subtitulo;
  // Titles are the student's own text: an "&" in them is a character, not a mnemonic mark.
  auto* botao = new EntradaClicavel(pai, wxControl::EscapeMnemonics(ui::wx(rotulo)));
  botao->SetBackgroundColour(ui::COR_BRANCO);
  botao->Bind(wxEVT_BUTTON, [ao_clicar = std::move(ao_clicar)](wxCommandEvent&) { ao_clicar(); });
  return botao;
}

ListaRolavel::ListaRolavel(wxWindow* pai)
    : wxScrolledWindow(pai, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL) {
  SetScrollRate(0, 12);
  sizer_lista_ = new wxBoxSizer(wxVERTICAL);
  SetSizer(sizer_lista_);
  // The stock handler measures a focused entry against its group, not against the list, and
  // scrolls to the wrong place; this one measures against the list itself.
  Bind(wxEVT_CHILD_FOCUS, &ListaRolavel::_ao_foco_filho, this);
}

void ListaRolavel::limpar() {
  sizer_lista_->Clear(true);
  ++geracao_;
  grupo_ = nullptr;
  entradas_no_grupo_ = 0;
}

void ListaRolavel::mostrar_carregando() {
  limpar();
  sizer_lista_->Add(new wxStaticText(this, wxID_ANY, ui::wx("Carregando...")), 0, wxALL, 10);
  Layout();
}

void ListaRolavel::mostrar_vazio(const std::string& texto) {
  sizer_lista_->Add(ui::texto_explicativo(this, texto), 0, wxEXPAND | wxALL, 20);
}

wxWindow* ListaRolavel::pai_da_proxima_entrada() {
  if (!grupo_ || entradas_no_grupo_ == kEntradasPorGrupo) {
    grupo_ = new wxPanel(this);
    grupo_->SetBackgroundColour(GetBackgroundColour());
    grupo_->SetSizer(new wxBoxSizer(wxVERTICAL));
    sizer_lista_->Add(grupo_, 0, wxEXPAND);
    entradas_no_grupo_ = 0;
  }
  return grupo_;
}

void ListaRolavel::adicionar(wxWindow* entrada, int borda_inferior) {
  grupo_->GetSizer()->Add(entrada, 0, wxEXPAND | wxBOTTOM, borda_inferior);
  ++entradas_no_grupo_;
}

void ListaRolavel::adicionar(wxSizer* entrada, int borda_inferior) {
  grupo_->GetSizer()->Add(entrada, 0, wxEXPAND | wxBOTTOM, borda_inferior);
  ++entradas_no_grupo_;
}

void ListaRolavel::concluir() {
  Layout();
  FitInside();
}

void ListaRolavel::_ao_foco_filho(wxChildFocusEvent& evento) {
  // Panels up the chain remember the focused child from this event too.
  evento.Skip();
  wxWindow* janela = wxWindow::FindFocus();
  if (!janela) janela = evento.GetWindow();
  if (janela && janela != this) _rolar_ate(janela);
}

void ListaRolavel::_rolar_ate(wxWindow* janela) {
  // The window's place in the list's client area, whatever groups lie between.
  wxPoint posicao = janela->GetPosition();
  wxWindow* pai = janela->GetParent();
  while (pai && pai != this) {
    if (pai->IsTopLevel()) return;
    posicao += pai->GetPosition();
    pai = pai->GetParent();
  }
  if (!pai) return;

  int passo_x = 0, passo_y = 0;
  GetScrollPixelsPerUnit(&passo_x, &passo_y);
  if (passo_y <= 0) return;
  int inicio_x = 0, inicio_y = 0;
  GetViewStart(&inicio_x, &inicio_y);
  const int altura_visivel = GetClientSize().GetHeight();
  const int altura = janela->GetSize().GetHeight();
  const int topo_virtual = posicao.y + inicio_y * passo_y;

  if (posicao.y < 0 || altura > altura_visivel) {
    Scroll(-1, topo_virtual / passo_y);
  } else if (posicao.y + altura > altura_visivel) {
    Scroll(-1, (topo_virtual + altura - altura_visivel + passo_y - 1) / passo_y);
  }
}

}  // namespace lumaris
