// Search over all notebooks and pages; a result opens its notebook or page.
#pragma once

#include <wx/wx.h>

#include <cstddef>
#include <string>

#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;
class ListaRolavel;

class TelaBusca : public wxPanel {
 public:
  TelaBusca(wxWindow* pai, JanelaPrincipal& main_frame);

  // Completion of a search: shows the results found for `termo`.
  void _renderizar(const Json& resultado, const std::string& termo);

 private:
  void _montar();
  void _buscar();
  wxStaticText* _titulo_secao(wxWindow* pai, const std::string& texto);
  void _adicionar_resultado(std::size_t linha);

  JanelaPrincipal& main_frame_;
  wxTextCtrl* campo_termo_ = nullptr;
  wxButton* botao_buscar_ = nullptr;
  ListaRolavel* painel_resultados_ = nullptr;
  // The results shown; the list's handlers keep a result's place here.
  Json cadernos_ = Json::array();
  Json paginas_ = Json::array();
  // Numbers the searches: only the answer to the latest one is shown.
  unsigned busca_atual_ = 0;
  ui::AcaoUnica busca_;  // keyed by the term
};

}  // namespace lumaris
