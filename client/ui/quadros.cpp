#include <gtk/gtk.h>

#include <utility>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

// The frame clock of the window last asked about, with a reference held: its handlers are
// disconnected in the destructor whatever was destroyed first.
struct EsperaDeQuadro::Relogio {
  GdkFrameClock* relogio = nullptr;
  gulong antes = 0;
  gulong depois = 0;
  bool pedido = false;
  std::chrono::steady_clock::time_point inicio{};

  ~Relogio() { soltar(); }
  void soltar() {
    if (!relogio) return;
    g_signal_handler_disconnect(relogio, antes);
    g_signal_handler_disconnect(relogio, depois);
    g_object_unref(relogio);
    relogio = nullptr;
  }
};

EsperaDeQuadro::EsperaDeQuadro(std::function<void(std::chrono::steady_clock::duration)> ao_fim)
    : relogio_(std::make_unique<Relogio>()), ao_fim_(std::move(ao_fim)) {}

EsperaDeQuadro::~EsperaDeQuadro() = default;

bool EsperaDeQuadro::esperando() const { return relogio_->pedido; }

bool EsperaDeQuadro::pedir(wxWindow* janela) {
  GdkFrameClock* relogio = gtk_widget_get_frame_clock(janela->GetHandle());
  if (!relogio) return false;
  if (relogio != relogio_->relogio) {
    relogio_->soltar();
    relogio_->relogio = GDK_FRAME_CLOCK(g_object_ref(relogio));
    // A frame's work is one stretch, from "before-paint" to "after-paint".
    relogio_->antes = g_signal_connect_swapped(relogio, "before-paint", G_CALLBACK(+[](Relogio* estado) {
                                                 estado->inicio = std::chrono::steady_clock::now();
                                               }),
                                               relogio_.get());
    relogio_->depois =
        g_signal_connect_swapped(relogio, "after-paint", G_CALLBACK(+[](EsperaDeQuadro* espera) {
                                   Relogio& estado = *espera->relogio_;
                                   if (!std::exchange(estado.pedido, false)) return;
                                   espera->ao_fim_(std::chrono::steady_clock::now() - estado.inicio);
                                 }),
                                 this);
  }
  relogio_->pedido = true;
  // A slice that changed nothing on screen would get no frame otherwise.
  gdk_frame_clock_request_phase(relogio, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  return true;
}

}  // namespace lumaris::ui
