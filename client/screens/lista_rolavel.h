// The scrolled list the notebook, page, day-task and search-result lists are built in.
#pragma once

#include <wx/scrolwin.h>
#include <wx/wx.h>

#include <functional>
#include <string>

namespace lumaris {

// wxGTK lays out all children of one panel in time that grows with the square of their
// count, so entries are kept in groups of ENTRADAS_POR_GRUPO, each group a plain sub-panel.
// Every entry stays a real focusable control, in list order, which is also the Tab order.
class ListaRolavel : public wxScrolledWindow {
 public:
  static constexpr int ENTRADAS_POR_GRUPO = 100;

  explicit ListaRolavel(wxWindow* pai);

  // Empties the list and shows a placeholder ("Carregando...", "Buscando..."), an informational
  // text: it takes the focus of a destroyed entry, and is announced otherwise.
  void mostrar_carregando(const std::string& texto = "Carregando...");
  // A failed load: the failure as an informational text and a "Tentar de novo" button that
  // runs `tentar_de_novo`. The failure is announced; a focus that was in the list goes to the
  // button.
  void mostrar_falha(const std::string& mensagem, std::function<void()> tentar_de_novo);
  // Empties the list for a rebuild; call concluir() once the entries are in.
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

  wxBoxSizer* sizer_lista() const { return sizer_lista_; }
  // Changes whenever the entries are destroyed: an entry taken in one generation is alive
  // as long as the generation is the same.
  unsigned geracao() const { return geracao_; }

 private:
  bool _foco_na_lista() const;
  void _ao_foco_filho(wxChildFocusEvent& evento);
  void _rolar_ate(wxWindow* janela);

  wxBoxSizer* sizer_lista_;
  wxPanel* grupo_ = nullptr;
  int entradas_no_grupo_ = 0;
  unsigned geracao_ = 0;
  bool devolver_foco_ = false;
};

}  // namespace lumaris
