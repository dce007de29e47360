// The frame that replaces screens, and when a replaced screen may really be deleted.
#include <algorithm>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

MolduraDeTelas::MolduraDeTelas(const wxString& titulo, const wxSize& tamanho)
    : wxFrame(nullptr, wxID_ANY, titulo, wxDefaultPosition, tamanho) {
  Register();
  // By default wx sends every window an idle and an update-UI event at each turn of the event
  // loop: with a list of thousands of entries each turn took longer than the slice that builds
  // the list. Nothing here uses update-UI events; the windows that need idle time ask for it.
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
  Bind(wxEVT_IDLE, &MolduraDeTelas::ao_ocioso, this);
}

MolduraDeTelas::~MolduraDeTelas() { Unregister(); }

bool MolduraDeTelas::aposentada(const wxWindow* tela) const {
  return std::any_of(aposentadas_.begin(), aposentadas_.end(),
                     [tela](const Aposentada& aposentada) { return aposentada.tela == tela; });
}

namespace {

void juntar_desmontaveis(wxWindow* janela, std::vector<Desmontavel*>& achados) {
  if (auto* desmontavel = dynamic_cast<Desmontavel*>(janela)) achados.push_back(desmontavel);
  for (wxWindow* filho : janela->GetChildren())
    if (!filho->IsTopLevel()) juntar_desmontaveis(filho, achados);
}

}  // namespace

void MolduraDeTelas::aposentar(wxWindow* tela) {
  tela->Hide();
  tela->Disable();
  Aposentada aposentada{tela, {}};
  juntar_desmontaveis(tela, aposentada.desmontaveis);
  aposentadas_.push_back(std::move(aposentada));
}

// Another hook (a test's answer) may end a dialog before it is shown: then neither this Enter nor
// this Exit runs. Exit is also called for dialogs opened before this window existed; only the
// dialogs counted here are taken off.
int MolduraDeTelas::Enter(wxDialog* dialogo) {
  abertos_.push_back(dialogo);
  return wxID_NONE;
}

void MolduraDeTelas::Exit(wxDialog* dialogo) {
  const auto achado = std::find(abertos_.rbegin(), abertos_.rend(), dialogo);
  if (achado != abertos_.rend()) abertos_.erase(std::next(achado).base());
}

// Idle time also comes inside a box's own loop; the screens wait until no box is open. A long
// list is emptied a slice at a time before its screen goes, so that leaving it never holds the
// window that shows the next screen.
void MolduraDeTelas::ao_ocioso(wxIdleEvent& evento) {
  evento.Skip();
  if (!abertos_.empty() || aposentadas_.empty()) return;
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (!aposentadas_.empty()) {
    Aposentada& primeira = aposentadas_.front();
    while (!primeira.desmontaveis.empty() && primeira.desmontaveis.back()->desmontar_ate(prazo))
      primeira.desmontaveis.pop_back();
    if (!primeira.desmontaveis.empty()) break;
    // Off the list before it goes: its destruction counts it as gone already.
    wxWindow* tela = primeira.tela;
    aposentadas_.erase(aposentadas_.begin());
    tela->Destroy();
    if (std::chrono::steady_clock::now() >= prazo) break;
  }
  if (!aposentadas_.empty()) evento.RequestMore();
}

bool janela_retirada(const wxWindow* janela) {
  for (const wxWindow* w = janela; w; w = w->GetParent()) {
    if (w->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(const_cast<wxWindow*>(w))) return true;
    if (const auto* moldura = dynamic_cast<const MolduraDeTelas*>(w->GetParent());
        moldura && moldura->aposentada(w))
      return true;
  }
  return false;
}

}  // namespace lumaris::ui
