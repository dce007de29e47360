// One notebook: its pages, the completion of its tasks, and the notebook-wide actions.
#pragma once

#include <wx/wx.h>

#include <cstddef>
#include <string>

#include "backend/json.h"
#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;
class ListaVirtual;

class TelaCaderno : public wxPanel {
 public:
  TelaCaderno(wxWindow* pai, JanelaPrincipal& main_frame, const Identificador& caderno_id,
              const std::string& nome, const std::string& professor = {});

  // Completion of the list load: stores the answer's pages and shows them.
  void _ao_carregar_sucesso(const Json& resultado);

 private:
  void _montar();
  void _carregar_paginas();
  void _renderizar_lista();
  void _adicionar_pagina(std::size_t indice, const Json& foco_id);
  void _marcar_concluida(const Json& pagina, wxCheckBox* checkbox);
  void _abrir_nova_pagina();
  void _abrir_compartilhar();
  void _abrir_resumo_ia();
  void _exportar_pdf();
  void _excluir_caderno();

  JanelaPrincipal& main_frame_;
  Identificador caderno_id_;
  std::string nome_;
  std::string professor_;
  Json paginas_ = Json::array();
  ListaVirtual* painel_lista_ = nullptr;
  Json foco_pagina_id_;   // the task whose check box gets the focus back after the next rebuild
  ui::AcaoUnica marcar_;  // keyed by the task
  ui::AcaoUnica resumo_;
  ui::AcaoUnica exportar_;
  ui::AcaoUnica excluir_;
};

}  // namespace lumaris
