// The student's settings: the profile that signs e-mails, the mailbox the backend sends from
// (address and Google app password), a test e-mail, and signing out.
#pragma once

#include <wx/scrolwin.h>
#include <wx/wx.h>

#include <string>

#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;

class TelaConfiguracoes : public wxPanel {
 public:
  TelaConfiguracoes(wxWindow* pai, JanelaPrincipal& main_frame);

  void _ao_carregar_sucesso(const Json& resultado);

 private:
  void _montar();
  wxStaticText* _secao(wxWindow* pai, const std::string& texto);
  // A label above its text field; the field is named after the label, without a hint.
  wxTextCtrl* _campo(wxSizer* sizer, const std::string& rotulo, long estilo, int borda);
  void _carregar();
  void _salvar_perfil();
  void _salvar_email();
  void _testar_envio();
  void _sair();

  JanelaPrincipal& main_frame_;
  wxScrolledWindow* painel_rolavel_ = nullptr;
  wxTextCtrl* campo_nome_ = nullptr;
  wxTextCtrl* campo_email_professor_ = nullptr;
  wxTextCtrl* campo_email_remetente_ = nullptr;
  wxTextCtrl* campo_chave_app_ = nullptr;
  wxTextCtrl* status_chave_ = nullptr;
  ui::AcaoUnica salvar_perfil_;
  ui::AcaoUnica salvar_email_;
  ui::AcaoUnica testar_envio_;
};

}  // namespace lumaris
