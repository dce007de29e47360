// The bridge from worker threads back to the UI thread.
#include "ui/ui_helpers.h"

#include <wx/weakref.h>

namespace lumaris::ui::detalhe {

struct Entrega::Pacote {
  wxWeakRef<wxWindow> janela;
  std::function<void()> conclusao;
};

Entrega::Entrega(wxWindow* janela) : pacote_(std::make_unique<Pacote>()) { pacote_->janela = janela; }

Entrega::Entrega(Entrega&&) noexcept = default;

Entrega::~Entrega() {
  // Never posted (the worker ended early): the weak reference must still die on the UI thread.
  if (pacote_) postar({});
}

void Entrega::postar(std::function<void()> conclusao) {
  if (!pacote_) return;
  pacote_->conclusao = std::move(conclusao);
  wxAppConsole* aplicativo = wxTheApp;
  if (!aplicativo) {
    // The program is ending: nothing may run any more, and the package is left alone rather
    // than destroyed off the UI thread.
    static_cast<void>(pacote_.release());
    return;
  }
  // wx copies the posted functor, and the copy left on this thread may be destroyed last. A raw
  // pointer copies harmlessly; the call that runs on the UI thread takes the package over, so it
  // is destroyed there.
  aplicativo->CallAfter([pacote = pacote_.release()] {
    const std::unique_ptr<Pacote> dono(pacote);
    if (dono->janela && dono->conclusao && !janela_retirada(dono->janela)) dono->conclusao();
  });
}

}  // namespace lumaris::ui::detalhe
