#include "screens/lista_virtual.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

constexpr std::size_t G = ListaVirtual::ENTRADAS_POR_GRUPO_SOB_DEMANDA;
static_assert(G <= ListaRolavel::ENTRADAS_POR_GRUPO, "a group is filled without opening another");

bool focavel(wxWindow* janela) { return janela->IsShown() && janela->AcceptsFocusFromKeyboard(); }

// A group's entries are its own children, in list order.
wxWindow* primeira_focavel(wxWindow* grupo) {
  for (wxWindow* filho : grupo->GetChildren())
    if (focavel(filho)) return filho;
  return nullptr;
}

wxWindow* ultima_focavel(wxWindow* grupo) {
  const wxWindowList& filhos = grupo->GetChildren();
  for (auto it = filhos.rbegin(); it != filhos.rend(); ++it)
    if (focavel(*it)) return *it;
  return nullptr;
}

}  // namespace

ListaVirtual::ListaVirtual(wxWindow* pai) : ListaRolavel(pai) {
  // Bound after the list's own handler, so run before it.
  Bind(wxEVT_CHILD_FOCUS, &ListaVirtual::_ao_foco_entrada, this);
  Bind(wxEVT_IDLE, &ListaVirtual::_ao_ocioso_lista, this);
}

bool ListaVirtual::sob_demanda() const { return sob_demanda_ && geracao() == geracao_feita_; }

std::size_t ListaVirtual::entradas_feitas() const { return sob_demanda() ? feitas_ : 0; }

void ListaVirtual::construir_aos_poucos(std::size_t total, std::function<void(std::size_t)> fazer_entrada) {
  construir_aos_poucos(total, std::move(fazer_entrada), NENHUMA);
}

void ListaVirtual::construir_aos_poucos(std::size_t total, std::function<void(std::size_t)> fazer_entrada,
                                        std::size_t tambem) {
  sob_demanda_ = total > LIMIAR;
  if (!sob_demanda_) {
    ListaRolavel::construir_aos_poucos(total, std::move(fazer_entrada));
    return;
  }
  const unsigned geracao_lista = geracao();
  geracao_feita_ = geracao_lista;
  total_ = total;
  fazer_entrada_ = std::move(fazer_entrada);
  paineis_.assign((total + G - 1) / G, nullptr);
  feitas_ = 0;
  foco_pedido_ = nullptr;
  vista_y_ = vista_altura_ = -1;

  // The first screenful, laid out with the list.
  const std::size_t primeiros = std::min(_grupos(), (ENTRADAS_PRIMEIRA_TELA + G - 1) / G);
  int altura = 0;
  for (std::size_t grupo = 0; grupo < primeiros; ++grupo) {
    auto* painel = _novo_painel();
    sizer_lista()->Add(painel, 0, wxEXPAND);
    _encher(painel, grupo);
    if (geracao() != geracao_lista) return;
    altura += painel->GetSizer()->CalcMin().GetHeight();
  }
  // The entries still to be made are as tall as the first ones, on average.
  altura_por_entrada_ = static_cast<double>(altura) / static_cast<double>(std::min(total, primeiros * G));
  for (std::size_t grupo = primeiros; grupo < _grupos(); ++grupo)
    sizer_lista()->Add(0, _altura_estimada(grupo), 0, wxEXPAND);
  // The last entry is where Shift+Tab from below the list arrives.
  if (!_feito(_grupos() - 1)) _fazer_grupo(_grupos() - 1);
  if (geracao() != geracao_lista) return;
  if (tambem < total && !_feito(tambem / G)) _fazer_grupo(tambem / G);
  if (geracao() != geracao_lista) return;
  Layout();
  FitInside();
  _dar_foco_pedido();
  concluir();
  // The groups around the viewport are made once the first screenful is painted.
  _esperar_quadro();
}

wxPanel* ListaVirtual::_novo_painel() {
  auto* painel = new wxPanel(this);
  painel->SetBackgroundColour(GetBackgroundColour());
  ui::marcar_grupo_de_lista(painel);
  painel->SetSizer(new wxBoxSizer(wxVERTICAL));
  return painel;
}

int ListaVirtual::_altura_estimada(std::size_t grupo) const {
  const std::size_t entradas = std::min(G, total_ - grupo * G);
  return static_cast<int>(std::lround(altura_por_entrada_ * static_cast<double>(entradas)));
}

void ListaVirtual::_encher(wxPanel* painel, std::size_t grupo) {
  const unsigned geracao_lista = geracao();
  fazendo_ = true;
  _encher_grupo(painel);
  const std::string de = " de " + std::to_string(total_);
  for (std::size_t i = grupo * G; i < std::min(total_, (grupo + 1) * G); ++i) {
    const std::size_t antes = painel->GetChildren().size();
    fazer_entrada_(i);
    // An entry that empties the list (a reload from its own build) ends this build.
    if (geracao() != geracao_lista) {
      fazendo_ = false;
      return;
    }
    const wxWindowList& filhos = painel->GetChildren();
    auto filho = filhos.rbegin();
    for (std::size_t novas = filhos.size() - antes; novas > 0; --novas, ++filho)
      ui::definir_descricao_acessivel(*filho, std::to_string(i + 1) + de);
    ++feitas_;
  }
  _encher_grupo(nullptr);
  fazendo_ = false;
  paineis_[grupo] = painel;
}

void ListaVirtual::_fazer_grupo(std::size_t grupo) {
  const unsigned geracao_lista = geracao();
  auto* painel = _novo_painel();
  // Among the list's children in list order, which is also the order Tab follows.
  for (std::size_t acima = grupo; acima-- > 0;) {
    if (paineis_[acima]) {
      painel->MoveAfterInTabOrder(paineis_[acima]);
      break;
    }
  }
  // Where the empty space stood, from the top of the list.
  const int topo = _topo(grupo);
  const int estimada = sizer_lista()->GetItem(grupo)->GetSize().GetHeight();
  _encher(painel, grupo);
  if (geracao() != geracao_lista) return;
  sizer_lista()->Detach(static_cast<int>(grupo));
  sizer_lista()->Insert(grupo, painel, 0, wxEXPAND);
  // wxGTK hands the new keyboard order (the group among the list's groups, the entries in the
  // group) to GTK only at its next idle turn; a Tab pressed before it would follow GTK's own order.
  painel->OnInternalIdle();
  RealizeTabOrder();
  // What the student was looking at stays where it was when a group above it is taller or
  // shorter than its estimate, and an entry with the focus stays in full view: one scroll,
  // reckoned from the groups' heights, since whole scroll steps move it by up to half a step.
  int passo_x = 0, passo_y = 0, inicio_x = 0, inicio_y = 0;
  GetScrollPixelsPerUnit(&passo_x, &passo_y);
  GetViewStart(&inicio_x, &inicio_y);
  const int diferenca = painel->GetSizer()->CalcMin().GetHeight() - estimada;
  Layout();
  FitInside();
  if (passo_y > 0) {
    int vista = inicio_y * passo_y;
    if (topo < vista) vista += diferenca;
    int passos = (vista + passo_y / 2) / passo_y;
    wxWindow* foco = wxWindow::FindFocus();
    if (const std::size_t grupo_foco = _grupo_de(foco); grupo_foco != NENHUMA) {
      int y = foco->GetPosition().y;
      for (wxWindow* janela = foco->GetParent(); janela != paineis_[grupo_foco]; janela = janela->GetParent())
        y += janela->GetPosition().y;
      y += _topo(grupo_foco);
      const int altura = GetClientSize().GetHeight();
      if (y < passos * passo_y)
        passos = y / passo_y;
      else if (y + foco->GetSize().GetHeight() > passos * passo_y + altura)
        passos = (y + foco->GetSize().GetHeight() - altura + passo_y - 1) / passo_y;
    }
    if (passos != inicio_y) Scroll(-1, std::max(0, passos));
  }
  _dar_foco_pedido();
}

int ListaVirtual::_topo(std::size_t grupo) const {
  int topo = 0;
  // Along the sizer's list: reaching each item by its index would walk the list each time.
  const wxSizerItemList& itens = sizer_lista()->GetChildren();
  auto item = itens.begin();
  for (std::size_t i = 0; i < grupo && item != itens.end(); ++i, ++item)
    topo += (*item)->GetSize().GetHeight();
  return topo;
}

void ListaVirtual::_dar_foco_pedido() {
  if (foco_pedido_) ListaRolavel::focar(std::exchange(foco_pedido_, nullptr));
}

void ListaVirtual::focar(wxWindow* entrada) {
  // An entry of a group being made is in its place only once the group is placed.
  if (fazendo_)
    foco_pedido_ = entrada;
  else
    ListaRolavel::focar(entrada);
}

std::size_t ListaVirtual::_grupo_de(wxWindow* janela) const {
  while (janela && janela->GetParent() != this) janela = janela->GetParent();
  if (!janela) return NENHUMA;
  const auto achado = std::find(paineis_.begin(), paineis_.end(), janela);
  return achado == paineis_.end() ? NENHUMA : static_cast<std::size_t>(achado - paineis_.begin());
}

void ListaVirtual::_ao_foco_entrada(wxChildFocusEvent& evento) {
  // The list then scrolls to the entry, with the groups made here in their places.
  evento.Skip();
  if (!sob_demanda()) return;
  wxWindow* foco = wxWindow::FindFocus();
  const std::size_t grupo = _grupo_de(foco);
  if (grupo == NENHUMA) return;
  // An entry at the edge of the made ones: the group beyond it is made now, so that the next
  // Tab (or Shift+Tab) finds its entries, however fast the keys come.
  const unsigned geracao_lista = geracao();
  if (grupo + 1 < _grupos() && !_feito(grupo + 1) && foco == ultima_focavel(paineis_[grupo]))
    _fazer_grupo(grupo + 1);
  if (geracao() != geracao_lista) return;
  if (grupo > 0 && !_feito(grupo - 1) && foco == primeira_focavel(paineis_[grupo])) _fazer_grupo(grupo - 1);
}

std::size_t ListaVirtual::_mais_perto_a_vista() {
  int passo_x = 0, passo_y = 0, inicio_x = 0, inicio_y = 0;
  GetScrollPixelsPerUnit(&passo_x, &passo_y);
  GetViewStart(&inicio_x, &inicio_y);
  const int altura = GetClientSize().GetHeight();
  const int topo_vista = inicio_y * passo_y, fim_vista = topo_vista + altura;
  // Half a screen beyond each edge, so that a short scroll finds its entries made.
  const int margem = altura / 2;
  std::size_t mais_perto = NENHUMA;
  int menor_distancia = 0;
  int topo = 0;
  const wxSizerItemList& itens = sizer_lista()->GetChildren();
  auto item = itens.begin();
  for (std::size_t grupo = 0; grupo < _grupos() && item != itens.end() && topo < fim_vista + margem;
       ++grupo, ++item) {
    const int fim = topo + (*item)->GetSize().GetHeight();
    if (!_feito(grupo) && fim > topo_vista - margem) {
      const int distancia = fim <= topo_vista ? topo_vista - fim : topo >= fim_vista ? topo - fim_vista : 0;
      if (mais_perto == NENHUMA || distancia < menor_distancia) {
        mais_perto = grupo;
        menor_distancia = distancia;
      }
    }
    topo = fim;
  }
  return mais_perto;
}

void ListaVirtual::_ao_ocioso_lista(wxIdleEvent& evento) {
  evento.Skip();
  if (!sob_demanda() || !IsShownOnScreen() || _quadro_pendente()) return;
  int inicio_x = 0, inicio_y = 0;
  GetViewStart(&inicio_x, &inicio_y);
  const int altura = GetClientSize().GetHeight();
  if (inicio_y == vista_y_ && altura == vista_altura_) return;
  // One group a frame: the window takes keys and repaints between two of them.
  const std::size_t grupo = _mais_perto_a_vista();
  if (grupo == NENHUMA) {
    vista_y_ = inicio_y;
    vista_altura_ = altura;
    return;
  }
  _fazer_grupo(grupo);
  if (!_esperar_quadro()) evento.RequestMore();
}

}  // namespace lumaris
