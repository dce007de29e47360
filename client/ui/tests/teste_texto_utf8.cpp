// Run under LANG=C: accented text must still reach wx and come back unchanged.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris::ui {
namespace {

TEST(TextoUtf8, AcentosSobreviveALocaleC) {
  // A null second argument only queries the locale. The test insists on C or POSIX because under a
  // UTF-8 locale an implicit narrow conversion could also succeed, and the checks below would
  // prove nothing.
  const char* local = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_TRUE(local && (std::strcmp(local, "C") == 0 || std::strcmp(local, "POSIX") == 0)) << local;

  auto* janela = new wxFrame(nullptr, wxID_ANY, wx("Configurações"));
  auto [suporte, campo] = campo_com_rotulo(janela, "Não há matéria");
  auto* rotulo = dynamic_cast<wxStaticText*>(suporte->GetChildren()[0]);
  // The accents pass through a different factory each time, since each one does its own conversion
  // to wxString and could lose them separately.
  wxButton* item = item_lista_clicavel(janela, "Português", "Prof.ª Conceição", [] {});
  wxTextCtrl* texto = texto_explicativo(janela, "Você ainda não tem cadernos. ã");

  EXPECT_EQ(utf8(janela->GetTitle()), "Configurações");
  EXPECT_EQ(utf8(rotulo->GetLabel()), "Não há matéria");
  EXPECT_EQ(utf8(campo->GetName()), "Não há matéria");
  EXPECT_EQ(utf8(item->GetLabelText()), "Português\nProf.ª Conceição");
  EXPECT_EQ(utf8(texto->GetValue()), "Você ainda não tem cadernos. ã");
  janela->Destroy();
}

}  // namespace
}  // namespace lumaris::ui
