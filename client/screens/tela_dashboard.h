// The home screen: the student's notebooks, and the dialog that creates one.
#pragma once

#include <wx/wx.h>

#include <cstddef>
#include <string>

#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;
class ListaRolavel;

class TelaDashboard : public wxPanel {
 public:
  TelaDashboard(wxWindow* pai, JanelaPrincipal& main_frame);

  // Completion of the list load: stores the answer's notebooks and shows them.
  void _ao_carregar_sucesso(const Json& resultado);

 private:
  void _montar();
  void _carregar_cadernos();
  void _limpar_lista();
  void _renderizar_lista();
  void _adicionar_caderno(std::size_t indice);
  void _abrir_dialogo_novo();
  void _criar_caderno(const std::string& nome, const std::string& materia, const std::string& professor);

  JanelaPrincipal& main_frame_;
  Json cadernos_ = Json::array();
  ListaRolavel* painel_lista_ = nullptr;
  ui::AcaoUnica criar_;
};

}  // namespace lumaris
