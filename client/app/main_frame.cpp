// The main window: one screen at a time, replaced only once its successor has been built.
#include "app/main_frame.h"

#include <execinfo.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/pilha_lancamento.h"
#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

// Called first thing in the catch block, before anything else can throw over the record.
void relatar_falha(std::exception_ptr falha) {
  std::vector<void*> quadros = pilha::do_ultimo_lancamento();
  const bool lancamento = !quadros.empty();
  if (!lancamento) {
    quadros.resize(64);
    quadros.resize(static_cast<std::size_t>(backtrace(quadros.data(), static_cast<int>(quadros.size()))));
  }
  std::cerr << "Falha ao montar uma tela\n"
            << "  tipo: " << ui::tipo_da_falha(falha) << "\n"
            << "  mensagem: " << ui::descrever_falha(falha) << "\n"
            << (lancamento ? "  pilha (onde a falha foi lançada):" : "  pilha (onde a falha foi tratada):")
            << std::endl;
  backtrace_symbols_fd(quadros.data(), static_cast<int>(quadros.size()), STDERR_FILENO);
}

}  // namespace

JanelaPrincipal::JanelaPrincipal() : ui::MolduraDeTelas(ui::wx("Lumaris"), wxSize(480, 720)) {
  SetBackgroundColour(ui::COR_FUNDO);
  // Sized by hand rather than by wx's single-child rule: while a replaced screen waits for its
  // deletion the frame has two children, and the current one must still fill the client area.
  Bind(wxEVT_SIZE, &JanelaPrincipal::ajustar_tela, this);
  Centre();
}

void JanelaPrincipal::ajustar_tela(wxSizeEvent&) {
  if (painel_atual_) painel_atual_->SetSize(GetClientSize());
}

void JanelaPrincipal::mostrar_tela(const FabricaTela& fabrica) {
  const wxWindowList filhos_antes = GetChildren();
  wxWindow* nova = nullptr;
  pilha::esquecer();
  try {
    nova = fabrica(this, *this);
    if (!nova) throw std::logic_error("a tela não foi criada");
  } catch (...) {
    const auto falha = std::current_exception();
    relatar_falha(falha);
    descartar_restos(filhos_antes);
    ui::mostrar_erro(this, "Não consegui abrir essa tela por causa de um erro:\n\n" +
                               ui::descrever_falha(falha) +
                               "\n\nSe estiver rodando pelo terminal, o detalhe completo apareceu lá.");
    return;
  }
  if (painel_atual_) aposentar(painel_atual_);
  painel_atual_ = nova;
  painel_atual_->SetSize(GetClientSize());
  painel_atual_->Layout();
  painel_atual_->SetFocus();
}

void JanelaPrincipal::retirar_tela() {
  if (painel_atual_) aposentar(std::exchange(painel_atual_, nullptr));
}

// A failed constructor has already destroyed its own panel; anything else the build left in
// the window (a factory that made more than the screen) goes too.
void JanelaPrincipal::descartar_restos(const wxWindowList& filhos_antes) {
  std::vector<wxWindow*> restos;
  for (wxWindow* filho : GetChildren()) {
    if (!filho->IsTopLevel() && !filhos_antes.Member(filho)) restos.push_back(filho);
  }
  for (wxWindow* resto : restos) resto->Destroy();
}

}  // namespace lumaris
