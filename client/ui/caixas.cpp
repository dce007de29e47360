// The three message boxes every screen uses.
#include "ui/ui_helpers.h"

namespace lumaris::ui {

void mostrar_erro(wxWindow* janela, const std::string& mensagem) {
  wxMessageBox(wx(mensagem), wx("Ops"), wxOK | wxICON_ERROR, janela);
}

void mostrar_aviso(wxWindow* janela, const std::string& mensagem) {
  wxMessageBox(wx(mensagem), wx("Lumaris"), wxOK | wxICON_INFORMATION, janela);
}

bool confirmar(wxWindow* janela, const std::string& titulo, const std::string& mensagem) {
  return wxMessageBox(wx(mensagem), wx(titulo), wxYES_NO | wxICON_QUESTION, janela) == wxYES;
}

}  // namespace lumaris::ui
