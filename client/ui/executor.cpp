// The bridge from worker threads back to the UI thread.
#include "ui/ui_helpers.h"

#include <wx/weakref.h>

namespace lumaris::ui::detalhe {

namespace {

// Gone for its completions is also a window that waits for its deferred deletion, or lives in
// one (a replaced screen, a dialog of it): wx keeps its memory until idle time, but the student
// has already left it.
bool retirada(wxWindow* janela) {
  for (wxWindow* w = janela; w; w = w->GetParent()) {
    if (w->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(w)) return true;
  }
  return false;
}

}  // namespace

struct Entrega::Alvo {
  wxWeakRef<wxWindow> janela;
};

Entrega::Entrega(wxWindow* janela) : alvo_(std::make_unique<Alvo>()) { alvo_->janela = janela; }

Entrega::Entrega(Entrega&&) noexcept = default;

Entrega::~Entrega() {
  // Never posted (the worker ended early): the weak reference must still die on the UI thread.
  if (alvo_) postar({});
}

void Entrega::postar(std::function<void()> conclusao) {
  if (!alvo_) return;
  wxAppConsole* aplicativo = wxTheApp;
  if (!aplicativo) {
    // The program is ending: nothing may run any more, and the weak reference is left alone
    // rather than destroyed off the UI thread.
    static_cast<void>(alvo_.release());
    return;
  }
  std::shared_ptr<Alvo> alvo(std::move(alvo_));
  aplicativo->CallAfter([alvo, conclusao = std::move(conclusao)] {
    if (alvo->janela && conclusao && !retirada(alvo->janela)) conclusao();
  });
}

}  // namespace lumaris::ui::detalhe
