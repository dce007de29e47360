// Pumping events, walking widget trees, simulated input and the modal-box answers.
#include "teste_gui.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <thread>

namespace lumaris::teste {

// Drains GTK without blocking (FALSE), then delivers wx's queued calls and events, and last runs
// idle work, where windows scheduled for destruction are deleted.
void processar_eventos() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

// Pumps and tests before looking at the clock, so even a zero limit gives the condition one
// chance, and one met during the last sleep still counts.
bool esperar_ate(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    processar_eventos();
    if (condicao()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    // Polling interval only: whatever is awaited comes from another thread or the X server.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The visitor must not add or destroy windows, since the child list is walked live. A null root
// visits nothing.
void detalhe::percorrer(wxWindow* raiz, const std::function<void(wxWindow*)>& visitar) {
  if (!raiz) return;
  visitar(raiz);
  for (wxWindow* filho : raiz->GetChildren()) percorrer(filho, visitar);
}

namespace {

// Handlers run before this returns. The event carries the value but doesn't change the control, so
// callers set the state first.
void enviar(wxWindow* controle, wxEventType tipo, int valor) {
  wxCommandEvent evento(tipo, controle->GetId());
  evento.SetEventObject(controle);
  evento.SetInt(valor);
  controle->HandleWindowEvent(evento);
}

}  // namespace

// The event bypasses GTK, which would ignore a click on a disabled button, so that case is refused
// here.
void clicar(wxButton* botao) {
  if (!botao->IsEnabled()) throw FalhaWx("clicar: o botão está desativado");
  enviar(botao, wxEVT_BUTTON, 0);
}

void marcar(wxCheckBox* caixa, bool marcada) {
  caixa->SetValue(marcada);
  enviar(caixa, wxEVT_CHECKBOX, marcada ? 1 : 0);
}

void escolher(wxRadioButton* opcao) {
  opcao->SetValue(true);
  enviar(opcao, wxEVT_RADIOBUTTON, 1);
}

// SetValue sends wxEVT_TEXT itself, unlike the setters above, so no event is added by hand.
void escrever(wxTextCtrl* campo, const std::string& texto) { campo->SetValue(wxString::FromUTF8(texto)); }

int RespostaCaixa::OnInvoked(wxMessageDialog* caixa) const {
  const long estilo = caixa->GetMessageDialogStyle();
  // Cancel is always possible: it is what closing the box gives.
  const bool tem_botao = resposta_ == wxID_CANCEL || (resposta_ == wxID_OK && (estilo & wxOK)) ||
                         ((resposta_ == wxID_YES || resposta_ == wxID_NO) && (estilo & wxYES_NO));
  if (!tem_botao) {
    throw FalhaWx("a caixa \"" + caixa->GetMessage().utf8_string() + "\" não tem botão para a resposta " +
                  std::to_string(resposta_));
  }
  // Filled only for an accepted answer. A Cancel button's label is not recorded in botoes.
  if (vista_) {
    vista_->titulo = caixa->GetCaption().utf8_string();
    vista_->mensagem = caixa->GetMessage().utf8_string();
    vista_->estilo = caixa->GetMessageDialogStyle();
    vista_->pai = caixa->GetParent();
    vista_->botoes.clear();
    if (estilo & wxYES_NO) {
      vista_->botoes = {caixa->GetYesLabel().utf8_string(), caixa->GetNoLabel().utf8_string()};
    } else if (estilo & wxOK) {
      vista_->botoes = {caixa->GetOKLabel().utf8_string()};
    }
  }
  return resposta_;
}

// Enter returns wxID_NONE, so wx goes on to ask the remaining hooks; permissao_ keeps
// SemDialogoInesperado from throwing at that point.
CaixasReais::CaixasReais(Responder responder, std::chrono::milliseconds limite)
    : responder_(std::move(responder)), limite_(limite), permissao_(std::make_unique<PermitirDialogoReal>()) {
  relogio_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { verificar(); });
  Register();
}

CaixasReais::~CaixasReais() {
  relogio_.Stop();
  Unregister();
}

int CaixasReais::Enter(wxDialog* caixa) {
  abertas_.push_back({caixa, std::chrono::steady_clock::now()});
  ++vistas_;
  if (!relogio_.IsRunning()) relogio_.Start(2);
  return wxID_NONE;
}

void CaixasReais::Exit(wxDialog* caixa) {
  // Searched from the innermost box outwards. A reverse iterator's base() lies one element further
  // on, hence the next: with two open and the last closing, it yields index 1.
  const auto achada = std::find_if(abertas_.rbegin(), abertas_.rend(),
                                   [caixa](const Aberta& aberta) { return aberta.caixa == caixa; });
  if (achada != abertas_.rend()) abertas_.erase(std::next(achada).base());
  if (abertas_.empty()) relogio_.Stop();
}

namespace {

// A message box is GTK's own dialog, run by gtk_dialog_run: it ends with a GTK response. Other
// dialogs run wx's modal loop.
void encerrar(wxDialog& caixa, int resposta) {
  if (dynamic_cast<wxMessageDialog*>(&caixa)) {
    auto* dialogo = GTK_DIALOG(caixa.GetHandle());
    if (!dialogo) return;  // not built yet: asked again at the next tick
    const int gtk = resposta == wxID_OK    ? GTK_RESPONSE_OK
                    : resposta == wxID_YES ? GTK_RESPONSE_YES
                    : resposta == wxID_NO  ? GTK_RESPONSE_NO
                                           : GTK_RESPONSE_CANCEL;
    // Emits the response that makes gtk_dialog_run return in the box's nested loop.
    gtk_dialog_response(dialogo, gtk);
  } else {
    caixa.EndModal(resposta);
  }
}

}  // namespace

void CaixasReais::verificar() {
  if (abertas_.empty()) return;
  Aberta& topo = abertas_.back();
  // Until the GTK dialog exists there is nothing to answer, so neither the limit nor the responder
  // is consulted.
  if (dynamic_cast<wxMessageDialog*>(topo.caixa) && !topo.caixa->GetHandle()) return;
  // Time counts from opening, including time spent under an inner box: with a 20 s limit, an outer
  // box uncovered after 21 s is cancelled without asking the responder.
  if (std::chrono::steady_clock::now() - topo.desde > limite_) {
    ++esgotadas_;
    encerrar(*topo.caixa, wxID_CANCEL);
    return;
  }
  if (const auto resposta = responder_(*topo.caixa, static_cast<int>(abertas_.size())))
    encerrar(*topo.caixa, *resposta);
}

std::string mensagem_da_caixa(wxDialog& caixa) {
  auto* mensagem = dynamic_cast<wxMessageDialog*>(&caixa);
  return mensagem ? mensagem->GetMessage().utf8_string() : std::string();
}

}  // namespace lumaris::teste
