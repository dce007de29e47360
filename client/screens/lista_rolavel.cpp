#include "screens/lista_rolavel.h"

#include "ui/ui_helpers.h"

namespace lumaris {

ListaRolavel::ListaRolavel(wxWindow* pai)
    : wxScrolledWindow(pai, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL) {
  SetScrollRate(0, 12);
  // Set, not inherited: the groups and the informational texts copy the colour they find here.
  SetBackgroundColour(pai->GetBackgroundColour());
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

void ListaRolavel::mostrar_carregando(const std::string& texto) {
  limpar();
  sizer_lista_->Add(new wxStaticText(this, wxID_ANY, ui::wx(texto)), 0, wxALL, 10);
  Layout();
}

wxTextCtrl* ListaRolavel::mostrar_vazio(const std::string& texto) {
  auto* vazio = ui::texto_explicativo(this, texto);
  sizer_lista_->Add(vazio, 0, wxEXPAND | wxALL, 20);
  return vazio;
}

wxWindow* ListaRolavel::pai_da_proxima_entrada() {
  if (!grupo_ || entradas_no_grupo_ == ENTRADAS_POR_GRUPO) {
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

void ListaRolavel::adicionar_com(wxWindow* entrada, int flags, int borda) {
  grupo_->GetSizer()->Add(entrada, 0, flags, borda);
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
