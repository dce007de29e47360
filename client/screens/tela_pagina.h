// One page, read-only, with the e-mail and delete actions.
#pragma once

#include <wx/wx.h>

#include <string>

#include "backend/json.h"
#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;

class TelaPagina : public wxPanel {
 public:
  TelaPagina(wxWindow* pai, JanelaPrincipal& main_frame, const Json& pagina, const Identificador& caderno_id,
             const std::string& caderno_nome, const std::string& professor);

 private:
  void _montar();
  void _excluir();

  JanelaPrincipal& main_frame_;
  // A const copy: the screen shows and deletes the page as it was handed over, whatever the opener
  // does with its own Json later.
  const Json pagina_;
  Identificador caderno_id_;
  std::string caderno_nome_;
  std::string professor_;
  // Guards the deletion; _excluir asks it before showing the confirmation.
  ui::AcaoUnica excluir_;
};

}  // namespace lumaris
