// The scrolled list the notebook, page, day-task and search-result lists are built in.
#pragma once

#include <wx/scrolwin.h>
#include <wx/wx.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui_helpers.h"

namespace lumaris {

// wxGTK lays out all children of one panel in time that grows with the square of their
// count, so entries are kept in groups of ENTRADAS_POR_GRUPO, each group a plain sub-panel; a
// slice of the build places only the groups it added entries to.
// Every entry stays a real focusable control, in list order, which is also the Tab order.
// A long list is built with construir_aos_poucos(): the first screenful at once, the rest in
// slices from idle time, so the window keeps taking keys, repaints and screen-reader events.
class ListaRolavel : public wxScrolledWindow, public ui::Desmontavel {
 public:
  static constexpr int ENTRADAS_POR_GRUPO = 25;
  // Entries built before the list is first laid out: more than fill the tallest window.
  static constexpr std::size_t ENTRADAS_PRIMEIRA_TELA = 24;

  explicit ListaRolavel(wxWindow* pai);

  // Empties the list and shows a placeholder ("Carregando...", "Buscando..."), an informational
  // text: it takes the focus of a destroyed entry, and is announced otherwise.
  void mostrar_carregando(const std::string& texto = "Carregando...");
  // A failed load: the failure as an informational text and a "Tentar de novo" button that
  // runs `tentar_de_novo`. The failure is announced; a focus that was in the list goes to the
  // button.
  void mostrar_falha(const std::string& mensagem, std::function<void()> tentar_de_novo);
  // Empties the list for a rebuild, dropping the slices of a build still pending; call
  // concluir() once the entries are in.
  void limpar();
  // The one informational text of an empty list.
  wxTextCtrl* mostrar_vazio(const std::string& texto);
  // The window the next entry is created in; opens a new group when the current one is full.
  wxWindow* pai_da_proxima_entrada();
  // Adds the entry (a window or a row sizer) made in pai_da_proxima_entrada().
  void adicionar(wxWindow* entrada, int borda_inferior = 8);
  void adicionar(wxSizer* entrada, int borda_inferior = 8);
  // Adds a window made in pai_da_proxima_entrada() with its own sizer flags and border.
  void adicionar_com(wxWindow* entrada, int flags, int borda);
  // Lays the list out and fits the scrolled area to it. When the load began with the focus in
  // the list (its entry was destroyed), the first entry gets it.
  void concluir();
  // Makes entry i, for i from 0 to total - 1, with `fazer_entrada(i)` (which adds it through
  // pai_da_proxima_entrada() and adicionar()), then lays the list out: the first screenful
  // now, the rest in slices from idle time. The list must have been emptied with limpar().
  virtual void construir_aos_poucos(std::size_t total, std::function<void(std::size_t)> fazer_entrada);
  // Gives the focus to an entry being built, once it is in its place, instead of to the first
  // entry.
  virtual void focar(wxWindow* entrada);
  // The first entry the keyboard reaches (nullptr when none is on screen).
  wxWindow* primeira_entrada() const;
  // Whether entries of the last construir_aos_poucos() are still to be built.
  bool construindo() const { return proxima_ < total_; }

  // Once its screen is replaced: destroys entries, the last first, until `prazo`.
  bool desmontar_ate(std::chrono::steady_clock::time_point prazo) override;

  wxBoxSizer* sizer_lista() const { return sizer_lista_; }
  // Changes whenever the entries are destroyed: an entry taken in one generation is alive
  // as long as the generation is the same.
  unsigned geracao() const { return geracao_; }

 protected:
  // The group pai_da_proxima_entrada() gives until it is full, for a list that makes its groups
  // out of order; nullptr to open new groups at the end again.
  void _encher_grupo(wxPanel* grupo) {
    grupo_ = grupo;
    entradas_no_grupo_ = 0;
  }
  // For work done one piece per idle turn: asks for the frame that shows it, and true when the
  // idle handler is to do nothing more until that frame is painted (idle time comes back then).
  bool _esperar_quadro() { return quadro_.pedir(this); }
  bool _quadro_pendente() const { return quadro_.esperando(); }

 private:
  bool _foco_na_lista() const;
  void _ao_foco_filho(wxChildFocusEvent& evento);
  void _rolar_ate(wxWindow* janela);
  void _ao_ocioso(wxIdleEvent& evento);
  void _ao_quadro(std::chrono::steady_clock::duration quadro);
  void _acomodar(wxWindow* grupo);
  // Drops the slices still pending and every pointer into the entries: a new generation.
  void _parar_construcao();
  void _construir_ate(std::size_t limite, std::chrono::steady_clock::time_point prazo);

  wxBoxSizer* sizer_lista_;
  wxPanel* grupo_ = nullptr;
  int entradas_no_grupo_ = 0;
  unsigned geracao_ = 0;
  bool devolver_foco_ = false;
  std::function<void(std::size_t)> fazer_entrada_;
  std::size_t proxima_ = 0;
  std::size_t total_ = 0;
  wxWindow* foco_pendente_ = nullptr;  // an entry built in this slice, emptied with the list
  bool em_fatia_ = false;
  // Each slice waits for the frame after the one before it, and is sized from it: what GTK then
  // spends sizing and painting the new entries ranges from about a third of the slice (two-line
  // buttons) to over twice it (ticked check boxes).
  ui::EsperaDeQuadro quadro_;
  std::chrono::steady_clock::duration fatia_;
  std::chrono::steady_clock::duration ultima_fatia_{};
  double custo_do_quadro_;  // the frame's time per unit of the slice's
  // Groups grown in this slice, placed below the others without laying the whole list out.
  std::vector<wxWindow*> a_acomodar_;
};

}  // namespace lumaris
