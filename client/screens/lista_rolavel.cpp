#include "screens/lista_rolavel.h"

#include <algorithm>
#include <utility>

#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

using std::chrono::milliseconds;
// The frame after a slice should stay within this, and a slice within the longest one, both well
// inside the 50 ms in which a window still feels responsive.
constexpr milliseconds ALVO_DO_QUADRO{35};
constexpr milliseconds FATIA_MAXIMA{30};
constexpr milliseconds FATIA_INICIAL{15};
constexpr milliseconds FATIA_MINIMA{8};
// Until a frame is measured, it is taken to last as long as the frame target allows 15 ms slices.
constexpr double CUSTO_INICIAL = ALVO_DO_QUADRO / FATIA_INICIAL;

}  // namespace

ListaRolavel::ListaRolavel(wxWindow* pai)
    : wxScrolledWindow(pai, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL),
      quadro_([this](std::chrono::steady_clock::duration quadro) { _ao_quadro(quadro); }),
      fatia_(FATIA_INICIAL),
      custo_do_quadro_(CUSTO_INICIAL) {
  SetScrollRate(0, 12);
  // Set, not inherited: the groups and the informational texts copy the colour they find here.
  SetBackgroundColour(pai->GetBackgroundColour());
  sizer_lista_ = new wxBoxSizer(wxVERTICAL);
  SetSizer(sizer_lista_);
  // The stock handler measures a focused entry against its group, not against the list, and
  // scrolls to the wrong place; this one measures against the list itself.
  Bind(wxEVT_CHILD_FOCUS, &ListaRolavel::_ao_foco_filho, this);
  // The program's windows get idle time only when they ask for it (ui::MolduraDeTelas).
  SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
  Bind(wxEVT_IDLE, &ListaRolavel::_ao_ocioso, this);
}

void ListaRolavel::_parar_construcao() {
  ++geracao_;
  grupo_ = nullptr;
  entradas_no_grupo_ = 0;
  fazer_entrada_ = nullptr;
  proxima_ = total_ = 0;
  foco_pendente_ = nullptr;
  a_acomodar_.clear();
  fatia_ = FATIA_INICIAL;
  ultima_fatia_ = {};
  custo_do_quadro_ = CUSTO_INICIAL;
}

void ListaRolavel::limpar() {
  sizer_lista_->Clear(true);
  // The pending slices would build entries of the list just emptied.
  _parar_construcao();
}

bool ListaRolavel::desmontar_ate(std::chrono::steady_clock::time_point prazo) {
  // Nothing more is built for it, and no pointer into it is kept.
  _parar_construcao();
  // One entry at a time: a whole group of them would be one long stretch.
  while (!GetChildren().IsEmpty()) {
    if (std::chrono::steady_clock::now() >= prazo) return false;
    wxWindow* ultimo = GetChildren().GetLast()->GetData();
    if (!ultimo->GetChildren().IsEmpty()) ultimo = ultimo->GetChildren().GetLast()->GetData();
    ultimo->Destroy();
  }
  return true;
}

namespace {

wxWindow* primeiro_focavel(wxWindow* raiz) {
  for (wxWindow* filho : raiz->GetChildren()) {
    if (!filho->IsShown()) continue;
    if (!filho->GetChildren().IsEmpty()) {
      if (wxWindow* achado = primeiro_focavel(filho)) return achado;
    } else if (filho->AcceptsFocusFromKeyboard()) {
      return filho;
    }
  }
  return nullptr;
}

}  // namespace

wxWindow* ListaRolavel::primeira_entrada() const { return primeiro_focavel(const_cast<ListaRolavel*>(this)); }

bool ListaRolavel::_foco_na_lista() const {
  for (wxWindow* janela = wxWindow::FindFocus(); janela; janela = janela->GetParent()) {
    if (janela == this) return true;
  }
  return false;
}

// "Carregando..." is an informational text, not a static one: a list holding nothing the
// keyboard can reach would itself become a Tab stop without a name, and the focus of an entry
// that the reload destroys has somewhere to stay.
void ListaRolavel::mostrar_carregando(const std::string& texto) {
  devolver_foco_ = _foco_na_lista();
  limpar();
  auto* carregando = ui::texto_explicativo(this, texto, 300);
  sizer_lista_->Add(carregando, 0, wxEXPAND | wxALL, 10);
  Layout();
  if (devolver_foco_) {
    carregando->SetFocus();
  } else {
    ui::anunciar(this, texto);
  }
}

void ListaRolavel::mostrar_falha(const std::string& mensagem, std::function<void()> tentar_de_novo) {
  const bool focar = devolver_foco_ || _foco_na_lista();
  limpar();
  sizer_lista_->Add(ui::texto_explicativo(this, mensagem, 300), 0, wxEXPAND | wxALL, 10);
  // The reload empties the list, this button included: it must not run inside the button's
  // own handler.
  auto* botao =
      ui::botao_secundario(this, "Tentar de novo",
                           [this, tentar_de_novo = std::move(tentar_de_novo)] { CallAfter(tentar_de_novo); });
  sizer_lista_->Add(botao, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  concluir();
  if (focar) botao->SetFocus();
  ui::anunciar(this, mensagem);
}

wxTextCtrl* ListaRolavel::mostrar_vazio(const std::string& texto) {
  auto* vazio = ui::texto_explicativo(this, texto);
  sizer_lista_->Add(vazio, 0, wxEXPAND | wxALL, 20);
  return vazio;
}

wxWindow* ListaRolavel::pai_da_proxima_entrada() {
  if (!grupo_ || entradas_no_grupo_ == ENTRADAS_POR_GRUPO) {
    grupo_ = new wxPanel(this);
    // Filled on screen: GTK styles and sizes each entry as it is made, so the slice's deadline
    // also bounds that work. A group filled hidden was all styled at once when shown, which held
    // the window up to 90 ms for 25 tasks, ticked ones above all.
    if (em_fatia_) a_acomodar_.push_back(grupo_);
    grupo_->SetBackgroundColour(GetBackgroundColour());
    ui::marcar_grupo_de_lista(grupo_);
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
  if (std::exchange(devolver_foco_, false) && (!wxWindow::FindFocus() || _foco_na_lista())) {
    if (wxWindow* primeiro = primeira_entrada()) primeiro->SetFocus();
  }
}

void ListaRolavel::construir_aos_poucos(std::size_t total, std::function<void(std::size_t)> fazer_entrada) {
  fazer_entrada_ = std::move(fazer_entrada);
  proxima_ = 0;
  total_ = total;
  _construir_ate(ENTRADAS_PRIMEIRA_TELA, std::chrono::steady_clock::time_point::max());
  concluir();
  // The first slice would otherwise run in the same turn, before the first screenful is painted.
  if (construindo()) _esperar_quadro();
}

void ListaRolavel::_construir_ate(std::size_t limite, std::chrono::steady_clock::time_point prazo) {
  const unsigned geracao = geracao_;
  while (construindo() && proxima_ < limite && std::chrono::steady_clock::now() < prazo) {
    fazer_entrada_(proxima_++);
    // An entry that empties the list (a reload from its own build) ends this build.
    if (geracao_ != geracao) return;
  }
  if (!construindo()) fazer_entrada_ = nullptr;
}

void ListaRolavel::focar(wxWindow* entrada) {
  // The entry named here takes the focus instead of the first one.
  devolver_foco_ = false;
  // Built from idle time, it is in its place, to be scrolled to, only once its slice is over.
  if (em_fatia_)
    foco_pendente_ = entrada;
  else
    entrada->SetFocus();
}

// A group filled from idle time goes right below the group made before it, where the list's own
// layout would put it (full width, no border); laying the whole list out for each one made the
// build grow with the square of the list's length.
void ListaRolavel::_acomodar(wxWindow* grupo) {
  int topo = 0;
  if (wxWindow* acima = grupo->GetPrevSibling())
    topo = CalcUnscrolledPosition(acima->GetPosition()).y + acima->GetSize().GetHeight();
  const wxSize minimo = grupo->GetSizer()->CalcMin();
  const int largura = std::max(GetClientSize().GetWidth(), minimo.GetWidth());
  grupo->SetSize(wxRect(CalcScrolledPosition(wxPoint(0, topo)), wxSize(largura, minimo.GetHeight())));
  grupo->Layout();
  // With its automatic layout on, the scrolled window lays every group out again when its
  // virtual size changes.
  SetAutoLayout(false);
  SetVirtualSize(std::max(GetVirtualSize().GetWidth(), largura), topo + minimo.GetHeight());
  SetAutoLayout(true);
}

void ListaRolavel::_ao_ocioso(wxIdleEvent& evento) {
  evento.Skip();
  // A screen being replaced is hidden until it is destroyed: nothing is built for it.
  if (!construindo() || !IsShownOnScreen() || _quadro_pendente()) return;
  using relogio = std::chrono::steady_clock;
  const auto inicio = relogio::now();
  // The group being filled grows in this slice, and so do the ones it opens.
  if (grupo_) a_acomodar_.push_back(grupo_);
  em_fatia_ = true;
  _construir_ate(total_, inicio + fatia_);
  em_fatia_ = false;
  // In order: each group goes below the one before it.
  for (wxWindow* grupo : a_acomodar_) _acomodar(grupo);
  a_acomodar_.clear();
  if (foco_pendente_) std::exchange(foco_pendente_, nullptr)->SetFocus();
  ultima_fatia_ = relogio::now() - inicio;
  if (construindo() && !_esperar_quadro()) evento.RequestMore();
}

void ListaRolavel::_ao_quadro(std::chrono::steady_clock::duration quadro) {
  // Idle time stopped when the slice asked for this frame.
  wxWakeUpIdle();
  if (!construindo() || ultima_fatia_.count() <= 0) return;
  using relogio = std::chrono::steady_clock;
  // Bounded: a frame that also laid out a resized window says little about the next slice's.
  const double proporcao = std::min(4.0, std::chrono::duration<double>(quadro) / ultima_fatia_);
  // Up at once, down slowly: one long frame is enough to shorten the slices.
  custo_do_quadro_ = std::max(proporcao, 0.7 * custo_do_quadro_ + 0.3 * proporcao);
  // Growing by half at most: the frame after a slice much longer than the last one is a guess.
  const auto alvo = std::min(std::chrono::duration_cast<relogio::duration>(ALVO_DO_QUADRO / custo_do_quadro_),
                             ultima_fatia_ * 3 / 2);
  fatia_ = std::clamp<relogio::duration>(alvo, FATIA_MINIMA, FATIA_MAXIMA);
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
