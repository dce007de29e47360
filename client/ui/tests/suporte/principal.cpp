// GoogleTest main for GUI tests: wx is started once for the whole program, wx assertions and
// unexpected modal dialogs become exceptions, and the windows left over are destroyed at the end.
#include <gtest/gtest.h>

#include <wx/evtloop.h>

#include <atomic>
#include <vector>

#include "teste_gui.h"

namespace lumaris::teste {

namespace {

std::atomic<int> dialogos_reais_permitidos{0};

class AplicativoTeste : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Registered first, so it is asked last: a dialog that no wxTEST_DIALOG took is a failure.
class SemDialogoInesperado : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialogo) override {
    if (dialogos_reais_permitidos > 0) return wxID_NONE;
    std::string descricao = dialogo->GetTitle().utf8_string();
    if (auto* caixa = dynamic_cast<wxMessageDialog*>(dialogo))
      descricao += ": " + caixa->GetMessage().utf8_string();
    throw FalhaWx("diálogo inesperado (" + descricao + ")");
  }
  void Exit(wxDialog*) override {}
};

void lancar_assercao(const wxString& arquivo, int linha, const wxString& funcao, const wxString& condicao,
                     const wxString& mensagem) {
  throw FalhaWx("asserção do wx em " + arquivo.utf8_string() + ":" + std::to_string(linha) + " (" +
                funcao.utf8_string() + "): " + condicao.utf8_string() + " " + mensagem.utf8_string());
}

}  // namespace

PermitirDialogoReal::PermitirDialogoReal() { ++dialogos_reais_permitidos; }
PermitirDialogoReal::~PermitirDialogoReal() { --dialogos_reais_permitidos; }

}  // namespace lumaris::teste

int main(int argc, char** argv) {
  using namespace lumaris::teste;
  testing::InitGoogleTest(&argc, argv);
  // wx takes ownership of the application object and deletes it in wxEntryCleanup.
  wxApp::SetInstance(new AplicativoTeste);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "wx could not start (is DISPLAY set?)\n");
    return 2;
  }
  wxSetAssertHandler(lancar_assercao);
  wxGUIEventLoop laco;
  wxEventLoopBase::SetActive(&laco);
  int resultado = 0;
  {
    SemDialogoInesperado gancho;
    gancho.Register();
    resultado = RUN_ALL_TESTS();
    gancho.Unregister();
  }
  // Copied first: destroying a top-level window takes it out of the list.
  const std::vector<wxWindow*> restantes(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  for (wxWindow* janela : restantes) janela->Destroy();
  processar_eventos();
  wxEventLoopBase::SetActive(nullptr);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return resultado;
}
