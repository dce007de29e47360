/*
 * Asks the backend for a share link as soon as the screen is built, and shows it in controls that
 * stay hidden until the answer holds both a token and an address. The completion stores the two
 * together: the address is what gets copied, the token is what gets revoked. Both outcomes of the
 * generation end in one status line, which is also spoken. A successful revoke leaves for the
 * notebook screen.
 */
#include "screens/tela_compartilhar.h"

#include <wx/clipbrd.h>

#include <algorithm>

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "screens/elementos_tela.h"
#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

constexpr int kLarguraStatus = 400;
constexpr int kMilissegundosCopiado = 2000;

}  // namespace

// The widgets must exist before the request starts, since its completions write to the status
// line, the link field and the buttons, which are null until _montar() has run.
TelaCompartilhar::TelaCompartilhar(wxWindow* pai, JanelaPrincipal& main_frame,
                                   const Identificador& caderno_id, const std::string& caderno_nome)
    : wxPanel(pai), main_frame_(main_frame), caderno_id_(caderno_id), caderno_nome_(caderno_nome) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
  _gerar_link();
}

void TelaCompartilhar::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  barra_voltar(this, raiz, "← Voltar", [this] { _voltar(); });
  raiz->Add(titulo_tela(this, "Compartilhar caderno"), 0, wxALIGN_CENTER | wxTOP, 20);
  raiz->Add(texto_estatico(this, "Esse link fica válido por 30 dias, ou até você revogar."), 0,
            wxALIGN_CENTER | wxTOP | wxBOTTOM, 8);
  status_ = texto_estatico(this, "Gerando link...");
  status_->Wrap(kLarguraStatus);
  raiz->Add(status_, 0, wxALIGN_CENTER | wxALL, 10);

  // Read-only text control: the link can take the focus and be selected, but not edited. While
  // hidden, it and the buttons take no room in the sizer.
  campo_link_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY | wxTE_CENTRE);
  ui::definir_nome_acessivel(campo_link_, "Link de compartilhamento");
  ui::altura_do_texto(campo_link_);
  campo_link_->Hide();
  raiz->Add(campo_link_, 0, wxEXPAND | wxLEFT | wxRIGHT, 30);

  auto* botoes = new wxBoxSizer(wxHORIZONTAL);
  botao_copiar_ = ui::botao_primario(this, "Copiar link", [this] { _copiar(); });
  botao_copiar_->Hide();
  botoes->Add(botao_copiar_, 0, wxRIGHT, 8);
  botao_revogar_ = ui::botao_secundario(this, "Revogar este link", [this] { _revogar(); });
  botao_revogar_->Hide();
  botoes->Add(botao_revogar_, 0);
  raiz->Add(botoes, 0, wxALIGN_CENTER | wxTOP, 16);
  SetSizer(raiz);
}

void TelaCompartilhar::_gerar_link() {
  ui::executar_em_segundo_plano(
      this,
      [corpo = Json{{"cadernoId", caderno_id_.json()}}] {
        return api::post("compartilhar/gerar.php", corpo);
      },
      [this](const Json& resultado) { _ao_gerar(resultado); },
      [this](const std::string& mensagem) { _ao_falhar_gerar(mensagem); });
}

void TelaCompartilhar::_mostrar_status(const std::string& texto) {
  // SetLabelText shows an "&" in a notebook name or server message as it is, instead of reading it
  // as a mnemonic. Wrap() puts line breaks into the label itself, so it is repeated for each new
  // text, and Layout() then fits the new height.
  status_->SetLabelText(ui::wx(texto));
  status_->Wrap(kLarguraStatus);
  Layout();
  // The status line is out of the Tab order: its outcome is spoken where the student is.
  ui::anunciar(this, texto);
}

void TelaCompartilhar::_ao_gerar(const Json& resultado) {
  const std::string token = regras::texto_de(resultado, "token");
  const std::string url = regras::texto_de(resultado, "url");
  // Without both there is nothing to copy or to revoke: that is a failure, not a link.
  if (token.empty() || url.empty()) {
    _ao_falhar_gerar("o servidor não mandou o link.");
    return;
  }
  // Stored before the buttons appear, because _copiar() and _revogar() read these values. The
  // status comes last: its Layout() also places the controls shown here.
  token_gerado_ = token;
  link_gerado_ = url;
  campo_link_->ChangeValue(ui::wx(url));
  campo_link_->Show();
  botao_copiar_->Show();
  botao_revogar_->Show();
  _mostrar_status(regras::link_pronto(caderno_nome_));
}

// Reached by a failed request and by an answer that lacks the token or the address; in both cases
// the link controls stay hidden.
void TelaCompartilhar::_ao_falhar_gerar(const std::string& mensagem) {
  _mostrar_status(regras::falha_ao_gerar_link(mensagem));
}

void TelaCompartilhar::_copiar() {
  if (!link_gerado_) return;
  wxClipboardLocker trava;
  if (!trava) return;
  // The clipboard takes ownership of the data object, so it is not deleted here. The locker closes
  // the clipboard when the method returns.
  wxTheClipboard->SetData(new wxTextDataObject(ui::wx(*link_gerado_)));
  botao_copiar_->SetLabel(ui::wx("Copiado!"));
  // A new label on the focused button is not spoken by itself.
  ui::anunciar(this, "Copiado!");
  // Each press starts its own reset: the label comes back 2 seconds after the first press.
  std::erase_if(timers_copia_, [](const auto& timer) { return !timer->IsRunning(); });
  // A wxTimer without an owner sends its event to itself, hence the Bind on the timer. It is kept
  // in the vector because destroying a timer stops it.
  auto timer = std::make_unique<wxTimer>();
  timer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { botao_copiar_->SetLabel(ui::wx("Copiar link")); });
  timer->StartOnce(kMilissegundosCopiado);
  timers_copia_.push_back(std::move(timer));
}

void TelaCompartilhar::_revogar() {
  // Checked before the question, so a press during a running revoke does not open the confirmation
  // again.
  if (revogar_.em_andamento(this)) return;
  if (!ui::confirmar(this, "Revogar link",
                     "Quem já tiver esse link não vai mais conseguir abrir. Tem certeza?"))
    return;
  revogar_.executar(
      this, "Revogando link...",
      [corpo = Json{{"token", token_gerado_.value_or("")}}] {
        return api::post("compartilhar/revogar.php", corpo);
      },
      [this](const Json&) { _voltar(); },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

// The teacher never reaches this screen, so the notebook screen comes back without one.
void TelaCompartilhar::_voltar() { main_frame_.ir_para_caderno(caderno_id_, caderno_nome_); }

}  // namespace lumaris
