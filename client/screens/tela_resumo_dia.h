// The tasks due today across all notebooks, for reading only.
#pragma once

#include <wx/wx.h>

#include <chrono>
#include <functional>
#include <string>

#include "screens/regras_texto.h"

namespace lumaris {

class JanelaPrincipal;
class ListaRolavel;

class TelaResumoDia : public wxPanel {
 public:
  // Where "today" comes from; tests hand in a fixed instant.
  using Relogio = std::function<std::chrono::system_clock::time_point()>;

  TelaResumoDia(
      wxWindow* pai, JanelaPrincipal& main_frame,
      Relogio relogio = [] { return std::chrono::system_clock::now(); });

  // Completion of the load: shows the day's tasks.
  void _ao_sucesso(const Json& resultado);

 private:
  void _montar();
  void _carregar();

  JanelaPrincipal& main_frame_;
  Relogio relogio_;
  std::string _data_iso;
  wxButton* botao_voltar_ = nullptr;
  ListaRolavel* painel_lista_ = nullptr;
  Json tarefas_ = Json::array();
};

}  // namespace lumaris
