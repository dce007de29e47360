// A link that opens one notebook read-only for whoever holds it: generated on arrival, copied,
// revoked.
#pragma once

#include <wx/timer.h>
#include <wx/wx.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;

class TelaCompartilhar : public wxPanel {
 public:
  TelaCompartilhar(wxWindow* pai, JanelaPrincipal& main_frame, const Identificador& caderno_id,
                   const std::string& caderno_nome);

  // Completions of the generation.
  void _ao_gerar(const Json& resultado);
  void _ao_falhar_gerar(const std::string& mensagem);

 private:
  void _montar();
  void _gerar_link();
  void _copiar();
  void _revogar();
  void _voltar();
  void _mostrar_status(const std::string& texto);

  JanelaPrincipal& main_frame_;
  Identificador caderno_id_;
  std::string caderno_nome_;
  std::optional<std::string> token_gerado_;
  std::optional<std::string> link_gerado_;
  wxStaticText* status_ = nullptr;
  wxTextCtrl* campo_link_ = nullptr;
  wxButton* botao_copiar_ = nullptr;
  wxButton* botao_revogar_ = nullptr;
  // One label reset per copy; owned here, so none outlives the screen.
  std::vector<std::unique_ptr<wxTimer>> timers_copia_;
  ui::AcaoUnica revogar_;
};

}  // namespace lumaris
