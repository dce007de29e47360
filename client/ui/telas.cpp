// The frame that replaces screens, and when a replaced screen may really be deleted.
#include <algorithm>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

MolduraDeTelas::MolduraDeTelas(const wxString& titulo, const wxSize& tamanho)
    : wxFrame(nullptr, wxID_ANY, titulo, wxDefaultPosition, tamanho) {
  Register();
  Bind(wxEVT_IDLE, &MolduraDeTelas::ao_ocioso, this);
}

MolduraDeTelas::~MolduraDeTelas() { Unregister(); }

bool MolduraDeTelas::aposentada(const wxWindow* tela) const {
  return std::find(aposentadas_.begin(), aposentadas_.end(), tela) != aposentadas_.end();
}

void MolduraDeTelas::aposentar(wxWindow* tela) {
  tela->Hide();
  tela->Disable();
  aposentadas_.push_back(tela);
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

// Idle time also comes inside a box's own loop; the screens wait until no box is open.
void MolduraDeTelas::ao_ocioso(wxIdleEvent& evento) {
  evento.Skip();
  if (!abertos_.empty() || aposentadas_.empty()) return;
  const std::vector<wxWindow*> telas = std::move(aposentadas_);
  aposentadas_.clear();
  for (wxWindow* tela : telas) tela->Destroy();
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
