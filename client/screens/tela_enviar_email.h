// An e-mail to a teacher, started from one of six ready-made messages and sent by the backend
// from the mailbox set up on the settings screen.
#pragma once

#include <wx/wx.h>

#include <string>
#include <vector>

#include "backend/json.h"
#include "screens/modelos_email.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;

class TelaEnviarEmail : public wxPanel {
 public:
  TelaEnviarEmail(wxWindow* pai, JanelaPrincipal& main_frame, const Identificador& caderno_id = {},
                  const std::string& caderno_nome = {}, const std::string& professor = {});

  void _montar_modelos(const std::string& aluno_nome, const Json& tarefas_atrasadas);

 private:
  void _montar();
  void _voltar();
  void _carregar_dados_e_montar_modelos();
  void _aplicar_modelo(const regras::ModeloEmail& modelo);
  void _enviar();

  JanelaPrincipal& main_frame_;
  Identificador caderno_id_;
  std::string caderno_nome_;
  std::string professor_;
  std::vector<regras::ModeloEmail> modelos_;
  wxChoice* combo_modelo_ = nullptr;
  wxTextCtrl* campo_destinatario_ = nullptr;
  wxTextCtrl* campo_assunto_ = nullptr;
  wxTextCtrl* campo_mensagem_ = nullptr;
  ui::AcaoUnica enviar_;
};

}  // namespace lumaris
