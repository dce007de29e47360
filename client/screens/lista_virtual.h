// The notebook's page list, which may run to thousands of pages: past a length, an entry is made
// only when the student reaches it.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "screens/lista_rolavel.h"

namespace lumaris {

// Up to LIMIAR entries, the list is built whole, as ListaRolavel builds it. A longer one is cut
// into groups of ENTRADAS_POR_GRUPO_SOB_DEMANDA entries; the first screenful and the last group
// are made at once, every other group stands as an empty space of its estimated height (so the
// scroll bar tells the list's true length) and is made when it comes into view, or when the
// focus reaches an entry next to it, so that Tab and Shift+Tab, however fast, always find the
// next entry. A made group stays until the list is emptied: no entry that may hold the focus is
// destroyed. Every entry is a real focusable control, in list order, and says its place
// ("12 de 5000") as its accessible description, since a screen reader can not count entries
// that do not exist yet.
class ListaVirtual : public ListaRolavel {
 public:
  // Every GTK control costs about 2 ms to make, style and size: 1 000 entries are built whole in
  // about 2 s from idle time, 5 000 in more than 10 s.
  static constexpr std::size_t LIMIAR = 1000;
  // What one turn of the event loop makes: small enough to stay well inside 50 ms.
  static constexpr std::size_t ENTRADAS_POR_GRUPO_SOB_DEMANDA = 10;
  static constexpr std::size_t NENHUMA = std::numeric_limits<std::size_t>::max();

  explicit ListaVirtual(wxWindow* pai);

  void construir_aos_poucos(std::size_t total, std::function<void(std::size_t)> fazer_entrada) override;
  // The same, with entry `tambem` made at once too (NENHUMA for none): the one that gets the
  // focus back after a rebuild.
  void construir_aos_poucos(std::size_t total, std::function<void(std::size_t)> fazer_entrada,
                            std::size_t tambem);
  void focar(wxWindow* entrada) override;

  // Whether the last build makes its entries only when they are reached.
  bool sob_demanda() const;
  // How many entries of the last build exist.
  std::size_t entradas_feitas() const;

 private:
  std::size_t _grupos() const { return paineis_.size(); }
  bool _feito(std::size_t grupo) const { return paineis_[grupo] != nullptr; }
  wxPanel* _novo_painel();
  // Makes group `grupo` in the place of its empty space, moves the groups below it, and gives the
  // focus asked for while it was made.
  void _fazer_grupo(std::size_t grupo);
  // Makes the group's entries in `painel`, each told its place.
  void _encher(wxPanel* painel, std::size_t grupo);
  void _dar_foco_pedido();
  int _altura_estimada(std::size_t grupo) const;
  // The group's (or its empty space's) top in the scrolled area, as last laid out.
  int _topo(std::size_t grupo) const;
  // The group holding `janela` (NENHUMA when it is not an entry of this list).
  std::size_t _grupo_de(wxWindow* janela) const;
  void _ao_foco_entrada(wxChildFocusEvent& evento);
  void _ao_ocioso_lista(wxIdleEvent& evento);
  // The group not yet made nearest the viewport, in it or near it (NENHUMA when there is none).
  std::size_t _mais_perto_a_vista();

  bool sob_demanda_ = false;
  unsigned geracao_feita_ = 0;  // the generation of the list the state below describes
  std::size_t total_ = 0;
  std::function<void(std::size_t)> fazer_entrada_;
  std::vector<wxPanel*> paineis_;  // each group's, nullptr while it is an empty space
  std::size_t feitas_ = 0;
  double altura_por_entrada_ = 0;
  wxWindow* foco_pedido_ = nullptr;  // asked for while a group is made
  bool fazendo_ = false;
  int vista_y_ = -1, vista_altura_ = -1;  // the viewport last looked at
};

}  // namespace lumaris
