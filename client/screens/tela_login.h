// The sign-in screen: e-mail and password, account creation, the password-reset e-mail and
// Google sign-in by device code.
#pragma once

#include <wx/wx.h>

#include <atomic>
#include <memory>
#include <string>

#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;

class TelaLogin : public wxPanel {
 public:
  TelaLogin(wxWindow* pai, JanelaPrincipal& main_frame);
  ~TelaLogin() override;

 private:
  void _montar();
  void _alternar_modo();
  void _executar_acao();
  void _ao_logar_sucesso();
  void _ao_logar_erro(const std::string& mensagem);
  void _esqueci_senha();
  void _entrar_google();
  void _mostrar_dialogo_codigo(const std::string& codigo, const std::string& url);
  void _cancelar_login_google(wxDialog* dialogo);
  void _fechar_dialogo_google_se_aberto();
  void _ao_google_sucesso();
  void _ao_google_erro(const std::string& mensagem);
  // After the Google button was disabled or its dialog closed, the focus may be nowhere on
  // this screen: it goes back to the button then.
  void _focar_botao_google_se_perdido();
  // Every status text is wrapped, so a long failure grows the form downwards, not sideways.
  void _definir_status(const std::string& texto);
  void _definir_status(const std::string& texto, const wxColour& cor);

  JanelaPrincipal& main_frame_;
  bool modo_criar_conta_ = false;
  bool foco_no_botao_acao_ = false;
  ui::AcaoUnica envio_;  // sign-in or account creation, from the button or Enter
  ui::AcaoUnica recuperar_;
  // The cancel flag of the newest Google sign-in. Each start makes a new one, so that a flow
  // cancelled earlier stays cancelled when the student starts another one, and tells the
  // newest flow's posts and completions from the older ones'. The worker keeps its own
  // reference: it reads the flag after the screen is gone, too.
  std::shared_ptr<std::atomic<bool>> cancelar_google_;
  wxDialog* dialogo_google_ = nullptr;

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
