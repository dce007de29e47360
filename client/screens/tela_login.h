// The sign-in screen: e-mail and password, account creation and the password-reset e-mail.
#pragma once

#include <wx/wx.h>

#include <string>

namespace lumaris {

class JanelaPrincipal;

class TelaLogin : public wxPanel {
 public:
  TelaLogin(wxWindow* pai, JanelaPrincipal& main_frame);

 private:
  void _montar();
  void _alternar_modo();
  void _executar_acao();
  void _ao_logar_sucesso();
  void _ao_logar_erro(const std::string& mensagem);
  void _esqueci_senha();
  // Every status text is wrapped, so a long failure grows the form downwards, not sideways.
  void _definir_status(const std::string& texto);
  void _definir_status(const std::string& texto, const wxColour& cor);

  JanelaPrincipal& main_frame_;
  bool modo_criar_conta_ = false;
  bool foco_no_botao_acao_ = false;

  wxButton* botao_google_ = nullptr;
  wxStaticText* separador_ = nullptr;
  wxPanel* painel_nome_ = nullptr;
  wxTextCtrl* campo_nome_ = nullptr;
  wxTextCtrl* campo_email_ = nullptr;
  wxTextCtrl* campo_senha_ = nullptr;
  wxButton* botao_acao_ = nullptr;
  wxButton* botao_alternar_ = nullptr;
  wxButton* botao_esqueci_ = nullptr;
  wxStaticText* texto_status_ = nullptr;
};

}  // namespace lumaris
