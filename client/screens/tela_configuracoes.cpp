/*
 * Loads one settings record into two forms on a scrolled panel, the profile and the sending
 * mailbox, and saves each with its own request to the same endpoint. Each request carries just the
 * fields of its form. The app key is never filled in from the load: a flag in the record tells
 * whether one is stored, and the status text below the field reports it. Saving the mailbox can
 * trigger a new load, so that this text follows the change. Requests run in the background, and
 * their completions act on this panel.
 */
#include "screens/tela_configuracoes.h"

#include <wx/utils.h>

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "screens/elementos_tela.h"
#include "screens/modelos_email.h"
#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

constexpr int kLarguraTexto = 420;

}  // namespace

// _montar() comes first because the load's completion writes straight into the fields it creates.
TelaConfiguracoes::TelaConfiguracoes(wxWindow* pai, JanelaPrincipal& main_frame)
    : wxPanel(pai), main_frame_(main_frame) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
  _carregar();
}

wxStaticText* TelaConfiguracoes::_secao(wxWindow* pai, const std::string& texto) {
  auto* secao = texto_estatico(pai, texto);
  // GetFont() returns a copy, so the bold weight and the smaller size show only once SetFont()
  // hands it back.
  wxFont fonte = secao->GetFont();
  fonte.SetWeight(wxFONTWEIGHT_BOLD);
  fonte.SetPointSize(fonte.GetPointSize() - 1);
  secao->SetFont(fonte);
  secao->SetForegroundColour(ui::COR_TEXTO_SECUNDARIO);
  return secao;
}

// The label and the field are children of painel_rolavel_, which must therefore exist before the
// first call; the sizer passed in only places them. The last argument is the gap below the field:
// 10 as a rule, but 4 for the app key, which keeps its status text close.
wxTextCtrl* TelaConfiguracoes::_campo(wxSizer* sizer, const std::string& rotulo, long estilo, int borda) {
  sizer->Add(texto_estatico(painel_rolavel_, rotulo), 0, wxBOTTOM, 4);
  auto* campo =
      new wxTextCtrl(painel_rolavel_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, estilo);
  ui::definir_nome_acessivel(campo, rotulo);
  ui::altura_do_texto(campo);
  sizer->Add(campo, 0, wxEXPAND | wxBOTTOM, borda);
  return campo;
}

void TelaConfiguracoes::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  barra_voltar(this, raiz, "← Mochila", [this] { main_frame_.ir_para_dashboard(); });

  painel_rolavel_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
  // Vertical steps of 14 pixels; the zero turns horizontal scrolling off.
  painel_rolavel_->SetScrollRate(0, 14);
  auto* p = painel_rolavel_;
  auto* linhas = new wxBoxSizer(wxVERTICAL);
  linhas->Add(titulo_tela(p, "Configurações"), 0, wxBOTTOM, 16);

  linhas->Add(_secao(p, "SEU PERFIL"), 0, wxBOTTOM, 8);
  campo_nome_ = _campo(linhas, "Seu nome (aparece nos e-mails que você envia)", 0, 10);
  campo_email_professor_ = _campo(linhas, "E-mail padrão do professor (opcional)", 0, 10);
  linhas->Add(ui::botao_primario(p, "Salvar", [this] { _salvar_perfil(); }), 0, wxBOTTOM, 20);

  linhas->Add(_secao(p, "ENVIO DE E-MAIL (PARA PROFESSORES)"), 0, wxBOTTOM, 8);
  const std::string pagina = regras::sem_esquema(auth.configuracao()->GOOGLE_APP_PASSWORD_URL);
  linhas->Add(ui::texto_explicativo(p,
                                    "Use um e-mail do Gmail e gere uma senha de app de 16 caracteres em " +
                                        pagina + ". Essa chave é diferente da senha normal da conta.",
                                    kLarguraTexto),
              0, wxEXPAND | wxBOTTOM, 8);
  linhas->Add(ui::botao_secundario(p, "Abrir " + pagina,
                                   [pagina] { wxLaunchDefaultBrowser(ui::wx("https://" + pagina)); }),
              0, wxBOTTOM, 10);
  campo_email_remetente_ = _campo(linhas, "Seu e-mail (o que vai enviar as mensagens)", 0, 10);
  campo_chave_app_ = _campo(linhas, "Chave de app, 16 caracteres", wxTE_PASSWORD, 4);
  // Kept as a member because the load replaces this placeholder. It is a text control, not a
  // static text, so it is updated with ChangeValue().
  status_chave_ = ui::texto_explicativo(p, "Carregando...", kLarguraTexto);
  linhas->Add(status_chave_, 0, wxEXPAND | wxBOTTOM, 10);
  linhas->Add(ui::botao_primario(p, "Salvar configurações de e-mail", [this] { _salvar_email(); }), 0,
              wxBOTTOM, 8);
  linhas->Add(ui::botao_secundario(p, "Enviar e-mail de teste", [this] { _testar_envio(); }), 0, wxBOTTOM,
              20);

  linhas->Add(_secao(p, "CONTA"), 0, wxBOTTOM, 8);
  linhas->Add(ui::botao_secundario(p, "Sair da conta", [this] { _sair(); }), 0, wxEXPAND);
  // The scrolled window takes its scrollable area from this sizer, so content taller than the
  // window can be reached.
  p->SetSizer(linhas);

  // Proportion 1 gives the panel all the height left under the back bar, which is outside the
  // panel and so stays in place while the settings scroll.
  raiz->Add(p, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
  SetSizer(raiz);
}

// Runs on arrival and again after the mailbox is saved.
void TelaConfiguracoes::_carregar() {
  ui::executar_em_segundo_plano(
      this, [] { return api::get("conta/configuracoes.php"); },
      [this](const Json& resultado) { _ao_carregar_sucesso(resultado); },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

void TelaConfiguracoes::_ao_carregar_sucesso(const Json& resultado) {
  // An answer without a "configuracoes" object is treated as an empty record instead of failing on
  // the lookup.
  const Json config = resultado.contains("configuracoes") && resultado["configuracoes"].is_object()
                          ? resultado["configuracoes"]
                          : Json::object();
  // ChangeValue() sends no text event, unlike SetValue(), so filling the form does not look like
  // typing.
  campo_nome_->ChangeValue(ui::wx(regras::texto_de(config, "nomeAluno")));
  campo_email_professor_->ChangeValue(ui::wx(regras::texto_de(config, "emailProfessorPadrao")));
  campo_email_remetente_->ChangeValue(ui::wx(regras::texto_de(config, "emailRemetente")));
  const std::string status =
      regras::verdadeiro(config, "temChaveApp")
          ? "Já existe uma chave salva. Deixe em branco para manter a atual, ou digite "
            "uma nova para trocar."
          : "Nenhuma chave salva ainda.";
  status_chave_->ChangeValue(ui::wx(status));
  // The name follows the text, or the screen reader would keep saying "Carregando...".
  ui::definir_nome_acessivel(status_chave_, status);
}

void TelaConfiguracoes::_salvar_perfil() {
  // The body is built here, on the UI thread, because the controls must not be read from the
  // background work. Neither field is checked, so an empty one is sent as an empty string.
  Json corpo = {{"nomeAluno", regras::aparar(ui::utf8(campo_nome_->GetValue()))},
                {"emailProfessorPadrao", regras::aparar(ui::utf8(campo_email_professor_->GetValue()))}};
  salvar_perfil_.executar(
      this, "Salvando perfil...",
      [corpo = std::move(corpo)] { return api::post("conta/configuracoes.php", corpo); },
      [this](const Json&) { ui::mostrar_aviso(this, "Perfil salvo!"); },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

void TelaConfiguracoes::_salvar_email() {
  const std::string remetente = regras::aparar(ui::utf8(campo_email_remetente_->GetValue()));
  // The key is normalised before the check, so the validation and the request see the same text.
  const std::string chave = regras::chave_app_sem_espacos(ui::utf8(campo_chave_app_->GetValue()));
  // An empty string means valid. Anything else is the message to show, and nothing is sent.
  if (auto erro = regras::validar_config_email(remetente, chave); !erro.empty()) {
    ui::mostrar_erro(this, erro);
    return;
  }
  salvar_email_.executar(
      this, "Salvando configurações de e-mail...",
      [corpo = Json{{"emailRemetente", remetente}, {"chaveApp", chave}}] {
        return api::post("conta/configuracoes.php", corpo);
      },
      [this](const Json&) {
        // Cleared only on success: after a failure the typed key is still there for another try.
        // The reload then updates the status text, for instance from "Nenhuma chave salva ainda."
        // to the text about an existing key.
        campo_chave_app_->Clear();
        if (ui::mostrar_aviso(this, "Configurações de e-mail salvas!")) _carregar();
      },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

void TelaConfiguracoes::_testar_envio() {
  // The test goes to the address in the sender field at the moment of the press, so the student
  // writes to their own mailbox. The recipient is all the request carries.
  const std::string destinatario = regras::aparar(ui::utf8(campo_email_remetente_->GetValue()));
  if (destinatario.empty()) {
    ui::mostrar_erro(this, "Salve seu e-mail de envio primeiro.");
    return;
  }
  testar_envio_.executar(
      this, "Enviando e-mail de teste...",
      [corpo = Json{{"destinatario", destinatario}}] { return api::post("email/testar.php", corpo); },
      [this](const Json&) {
        ui::mostrar_aviso(this, "E-mail de teste enviado! Confira sua caixa de entrada.");
      },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

void TelaConfiguracoes::_sair() {
  // Refusing leaves the session and the screen as they are. After a yes, the session ends before
  // the login screen is opened.
  if (!ui::confirmar(this, "Sair da conta", "Tem certeza que quer sair?")) return;
  auth.sair();
  main_frame_.ir_para_login();
}

}  // namespace lumaris
