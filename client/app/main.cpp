// The entry point: one main window, opened on the dashboard or the login screen.
#include <unistd.h>
#include <wx/log.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/inicio.h"
#include "app/main_frame.h"
#include "backend/configuracao.h"
#include "identity/auth_manager.h"

namespace lumaris {
namespace {

class AplicativoLumaris : public wxApp {
 public:
  // The base OnInit is skipped on purpose: the program takes no command-line arguments.
  bool OnInit() override {
    // wx's own log messages go to standard error like every other diagnostic, not into boxes.
    std::unique_ptr<wxLog> anterior(wxLog::SetActiveTarget(new wxLogStderr()));
    const PrimeirasTelas telas{[](JanelaPrincipal& janela) { janela.ir_para_dashboard(); },
                               [](JanelaPrincipal& janela) { janela.ir_para_login(); }};
    return iniciar(locais_do_programa(), auth, telas, std::cerr) != nullptr;
  }

  // Workers may still be running when the window closes. Ending here, without static
  // destructors or wx's clean-up, leaves `auth` and the application object intact under them
  // and lets no posted completion reach a destroyed application.
  int OnRun() override {
    const int codigo = wxApp::OnRun();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(codigo);
  }
};

}  // namespace
}  // namespace lumaris

wxIMPLEMENT_APP(lumaris::AplicativoLumaris);
