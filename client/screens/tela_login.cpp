#include "screens/tela_login.h"

#include "app/main_frame.h"
#include "identity/auth_manager.h"
#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

namespace {
constexpr int LARGURA_STATUS = 360;
}

TelaLogin::TelaLogin(wxWindow* pai, JanelaPrincipal& main_frame) : wxPanel(pai), main_frame_(main_frame) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
  // A saved login that could not be resumed: the student hears why they must sign in again.
  _definir_status(auth.tomar_motivo_retomada());
}

void TelaLogin::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  auto* form = new wxBoxSizer(wxVERTICAL);

  auto* titulo = new wxStaticText(this, wxID_ANY, ui::wx("Lumaris"));
  wxFont fonte = titulo->GetFont();
  fonte.SetPointSize(fonte.GetPointSize() + 10);
  fonte.MakeBold();
  titulo->SetFont(fonte);
  titulo->SetForegroundColour(ui::COR_TEXTO);
  form->Add(titulo, 0, wxEXPAND | wxBOTTOM, 6);

  auto* subtitulo = new wxStaticText(
      this, wxID_ANY, ui::wx("Suas anotações e tarefas escolares, organizadas e sempre com você."));
  subtitulo->SetForegroundColour(ui::COR_TEXTO_SECUNDARIO);
  subtitulo->Wrap(LARGURA_STATUS);
  form->Add(subtitulo, 0, wxEXPAND | wxBOTTOM, 24);

  // Google sign-in gets its behaviour with the device-authorization flow.
  botao_google_ = ui::botao_primario(this, "Entrar com Google", [] {});
  form->Add(botao_google_, 0, wxEXPAND | wxBOTTOM, 14);

  separador_ = new wxStaticText(this, wxID_ANY, ui::wx("ou, com email e senha"));
  separador_->SetForegroundColour(ui::COR_TEXTO_SECUNDARIO);
  form->Add(separador_, 0, wxALIGN_CENTER | wxBOTTOM, 14);

  std::tie(painel_nome_, campo_nome_) = ui::campo_com_rotulo(this, "Seu nome");
  painel_nome_->Hide();
  form->Add(painel_nome_, 0, wxEXPAND | wxBOTTOM, 10);

  wxPanel* painel_email = nullptr;
  std::tie(painel_email, campo_email_) = ui::campo_com_rotulo(this, "Email");
  form->Add(painel_email, 0, wxEXPAND | wxBOTTOM, 10);

  wxPanel* painel_senha = nullptr;
  std::tie(painel_senha, campo_senha_) =
      ui::campo_com_rotulo(this, "Senha (mínimo 6 caracteres)", wxTE_PASSWORD | wxTE_PROCESS_ENTER);
  campo_senha_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { _executar_acao(); });
  form->Add(painel_senha, 0, wxEXPAND | wxBOTTOM, 16);

  botao_acao_ = ui::botao_primario(this, "Entrar", [this] { _executar_acao(); });
  form->Add(botao_acao_, 0, wxEXPAND | wxBOTTOM, 8);

  botao_alternar_ =
      ui::botao_secundario(this, "Não tem conta? Criar uma agora", [this] { _alternar_modo(); });
  form->Add(botao_alternar_, 0, wxEXPAND | wxBOTTOM, 8);

  botao_esqueci_ = ui::botao_secundario(this, "Esqueci minha senha", [this] { _esqueci_senha(); });
  form->Add(botao_esqueci_, 0, wxEXPAND | wxBOTTOM, 14);

  texto_status_ = new wxStaticText(this, wxID_ANY, wxString());
  texto_status_->SetForegroundColour(ui::COR_ERRO);
  form->Add(texto_status_, 0, wxEXPAND);

  raiz->AddStretchSpacer();
  raiz->Add(form, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT, 40);
  raiz->AddStretchSpacer();
  SetSizer(raiz);
}

// The status line is a static text, out of the Tab order: each text set on it is announced, so
// the student hears it where they are.
void TelaLogin::_definir_status(const std::string& texto) {
  texto_status_->SetLabelText(ui::wx(texto));
  texto_status_->Wrap(LARGURA_STATUS);
  ui::anunciar(this, texto);
}

void TelaLogin::_definir_status(const std::string& texto, const wxColour& cor) {
  texto_status_->SetForegroundColour(cor);
  _definir_status(texto);
}

void TelaLogin::_alternar_modo() {
  modo_criar_conta_ = !modo_criar_conta_;
  painel_nome_->Show(modo_criar_conta_);
  botao_acao_->SetLabel(ui::wx(modo_criar_conta_ ? "Criar conta" : "Entrar"));
  botao_alternar_->SetLabel(
      ui::wx(modo_criar_conta_ ? "Já tem conta? Entrar" : "Não tem conta? Criar uma agora"));
  _definir_status("");
  Layout();
}

void TelaLogin::_executar_acao() {
  const std::string email = regras::aparar(ui::utf8(campo_email_->GetValue()));
  const std::string senha = ui::utf8(campo_senha_->GetValue());
  const std::string nome =
      modo_criar_conta_ ? regras::aparar(ui::utf8(campo_nome_->GetValue())) : std::string();
  if (std::string erro = regras::validar_acesso(email, senha, modo_criar_conta_, nome); !erro.empty()) {
    // The focus goes to the field to correct, then the reason is heard there.
    wxTextCtrl* corrigir = email.empty()                ? campo_email_
                           : erro == "Digite seu nome." ? campo_nome_
                                                        : campo_senha_;
    corrigir->SetFocus();
    _definir_status(erro);
    return;
  }

  // A disabled button loses the focus for good; it comes back to it when the request fails.
  foco_no_botao_acao_ = wxWindow::FindFocus() == botao_acao_;
  botao_acao_->Disable();
  auto ao_sucesso = [this] { _ao_logar_sucesso(); };
  auto ao_erro = [this](const std::string& mensagem) { _ao_logar_erro(mensagem); };
  if (modo_criar_conta_) {
    _definir_status("Criando conta...", ui::COR_TEXTO_SECUNDARIO);
    ui::executar_em_segundo_plano(
        this, [nome, email, senha] { auth.criar_conta(nome, email, senha); }, ao_sucesso, ao_erro);
  } else {
    _definir_status("Entrando...", ui::COR_TEXTO_SECUNDARIO);
    ui::executar_em_segundo_plano(
        this, [email, senha] { auth.entrar(email, senha); }, ao_sucesso, ao_erro);
  }
}

void TelaLogin::_ao_logar_sucesso() { main_frame_.ir_para_dashboard(); }

void TelaLogin::_ao_logar_erro(const std::string& mensagem) {
  botao_acao_->Enable();
  if (foco_no_botao_acao_ || !wxWindow::FindFocus()) botao_acao_->SetFocus();
  _definir_status(mensagem, ui::COR_ERRO);
  Layout();
}

void TelaLogin::_esqueci_senha() {
  const std::string email = regras::aparar(ui::utf8(campo_email_->GetValue()));
  if (email.empty()) {
    campo_email_->SetFocus();
    _definir_status("Digite seu email no campo acima primeiro.");
    return;
  }
  ui::executar_em_segundo_plano(
      this, [email] { auth.recuperar_senha(email); },
      [this] { _definir_status("Enviamos um link de redefinição pro seu email.", ui::COR_SUCESSO); },
      [this](const std::string& mensagem) { _definir_status(mensagem, ui::COR_ERRO); });
}

}  // namespace lumaris
