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
  // A saved login that could not be resumed: the student hears why they must sign in again,
  // once this screen holds the focus (given after the constructor, and a later focus change
  // cuts an announcement short). At start-up the window may already be on screen.
  if (std::string motivo = auth.tomar_motivo_retomada(); !motivo.empty()) {
    CallAfter([this, motivo = std::move(motivo)] { _definir_status(motivo); });
  }
}

// A Google flow still polling stops at its next cycle: nobody is left to see its outcome.
TelaLogin::~TelaLogin() {
  if (cancelar_google_) cancelar_google_->store(true);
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

  botao_google_ = ui::botao_primario(this, "Entrar com Google", [this] { _entrar_google(); });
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
  if (envio_.em_andamento(this)) return;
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
  const std::string ocupado = modo_criar_conta_ ? "Criando conta..." : "Entrando...";
  envio_.comecar(ocupado);
  _definir_status(ocupado, ui::COR_TEXTO_SECUNDARIO);
  if (modo_criar_conta_) {
    ui::executar_em_segundo_plano(
        this, [nome, email, senha] { auth.criar_conta(nome, email, senha); }, ao_sucesso, ao_erro);
  } else {
    ui::executar_em_segundo_plano(
        this, [email, senha] { auth.entrar(email, senha); }, ao_sucesso, ao_erro);
  }
}

void TelaLogin::_ao_logar_sucesso() { main_frame_.ir_para_dashboard(); }

void TelaLogin::_ao_logar_erro(const std::string& mensagem) {
  envio_.terminar();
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
  recuperar_.executar(
      this, "Enviando link de redefinição...", [email] { auth.recuperar_senha(email); },
      [this] { _definir_status("Enviamos um link de redefinição pro seu email.", ui::COR_SUCESSO); },
      [this](const std::string& mensagem) { _definir_status(mensagem, ui::COR_ERRO); });
}

void TelaLogin::_entrar_google() {
  _definir_status("Preparando login com Google...", ui::COR_TEXTO_SECUNDARIO);
  botao_google_->Disable();
  Layout();
  if (cancelar_google_) cancelar_google_->store(true);
  cancelar_google_ = std::make_shared<std::atomic<bool>>(false);
  dialogo_google_ = nullptr;

  auto cancelar = cancelar_google_;
  // The code reaches the UI thread like a completion: posted for this screen, and dropped when
  // the screen is gone by then (no dialog, no browser).
  auto trabalho = [cancelar, entrega = ui::detalhe::Entrega(this), this]() mutable {
    auth.entrar_com_google(
        [&entrega, cancelar, this](const std::string& codigo, const std::string& url) {
          entrega.postar([cancelar, codigo, url, this] {
            if (cancelar == cancelar_google_) _mostrar_dialogo_codigo(codigo, url);
          });
        },
        [cancelar] { return cancelar->load(); });
  };
  // Only the newest flow's failure is shown. A success always acts: the student is signed in
  // by then, as after a cancel that came too late.
  ui::executar_em_segundo_plano(
      this, std::move(trabalho), [this] { _ao_google_sucesso(); },
      [cancelar, this](const std::string& mensagem) {
        if (cancelar == cancelar_google_) _ao_google_erro(mensagem);
      });
}

void TelaLogin::_mostrar_dialogo_codigo(const std::string& codigo, const std::string& url) {
  // Without a browser the dialog still names the address.
  wxLaunchDefaultBrowser(ui::wx(url));

  auto* dialogo =
      new wxDialog(this, wxID_ANY, ui::wx("Confirmar login com Google"), wxDefaultPosition, wxSize(420, 260));
  dialogo_google_ = dialogo;
  auto* sizer_dialogo = new wxBoxSizer(wxVERTICAL);
  auto* painel = new wxPanel(dialogo);
  sizer_dialogo->Add(painel, 1, wxEXPAND);
  auto* sizer = new wxBoxSizer(wxVERTICAL);

  auto* instrucao = new wxStaticText(painel, wxID_ANY,
                                     ui::wx("Uma aba abriu no seu navegador.\nSe não abrir sozinha, vá em " +
                                            url + " e digite o código abaixo:"));
  instrucao->Wrap(370);
  sizer->Add(instrucao, 0, wxALL, 14);
  sizer->Add(new wxStaticText(painel, wxID_ANY, ui::wx("Código de verificação")), 0, wxLEFT | wxRIGHT, 14);
  auto* campo_codigo =
      new wxTextCtrl(painel, wxID_ANY, ui::wx(codigo), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
  const std::string onde_digitar =
      "Uma aba abriu no seu navegador. Se não abrir sozinha, vá em " + url + " e digite o código.";
  ui::definir_nome_acessivel(campo_codigo, onde_digitar + " Código de verificação");
  ui::altura_do_texto(campo_codigo);
  sizer->Add(campo_codigo, 0, wxEXPAND | wxALL, 14);
  sizer->Add(ui::texto_explicativo(painel, "Aguardando você confirmar no navegador...", 370), 0,
             wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 14);
  // wxID_CANCEL: Escape in the dialog presses it.
  auto* botao_cancelar = new wxButton(painel, wxID_CANCEL, ui::wx("Cancelar login"));
  botao_cancelar->Bind(wxEVT_BUTTON, [this, dialogo](wxCommandEvent&) { _cancelar_login_google(dialogo); });
  sizer->Add(botao_cancelar, 0, wxALIGN_RIGHT | wxALL, 14);
  painel->SetSizer(sizer);
  dialogo->SetSizer(sizer_dialogo);
  dialogo->Fit();

  dialogo->Bind(wxEVT_CLOSE_WINDOW, [this, dialogo](wxCloseEvent&) { _cancelar_login_google(dialogo); });
  dialogo->Show();
  campo_codigo->SetFocus();
  campo_codigo->SelectAll();
  // A screen reader reads the field by the label beside it, not by its accessible name, so the
  // address is also spoken once the dialog has the focus.
  ui::anunciar(campo_codigo, onde_digitar);
  _definir_status("");
}

void TelaLogin::_cancelar_login_google(wxDialog* dialogo) {
  // A second close of a dialog already on its way out.
  if (dialogo != dialogo_google_) return;
  cancelar_google_->store(true);
  dialogo->Destroy();
  dialogo_google_ = nullptr;
  botao_google_->Enable();
  _focar_botao_google_se_perdido();
  _definir_status("");
}

void TelaLogin::_fechar_dialogo_google_se_aberto() {
  if (!dialogo_google_) return;
  // Destroy() sends no close event, so this cancels nothing.
  dialogo_google_->Destroy();
  dialogo_google_ = nullptr;
}

void TelaLogin::_ao_google_sucesso() {
  _fechar_dialogo_google_se_aberto();
  main_frame_.ir_para_dashboard();
}

void TelaLogin::_ao_google_erro(const std::string& mensagem) {
  _fechar_dialogo_google_se_aberto();
  botao_google_->Enable();
  _focar_botao_google_se_perdido();
  _definir_status(mensagem, ui::COR_ERRO);
  Layout();
}

void TelaLogin::_focar_botao_google_se_perdido() {
  wxWindow* foco = wxWindow::FindFocus();
  // The dialog is a descendant too, but a window of its own.
  const bool no_formulario =
      foco && IsDescendant(foco) && wxGetTopLevelParent(foco) == wxGetTopLevelParent(this);
  if (!no_formulario) botao_google_->SetFocus();
}

}  // namespace lumaris
