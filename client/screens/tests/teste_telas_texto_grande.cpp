// With the text at 200 % (GDK_DPI_SCALE=2, set for this program by its test): every text the
// screens show stays inside the 480-pixel window, every one-line field is tall enough for its
// own text, and every explanation shows all its lines.
#include <gtk/gtk.h>

#include "apoio_telas.h"
#include "screens/tela_busca.h"
#include "screens/tela_compartilhar.h"
#include "screens/tela_configuracoes.h"
#include "screens/tela_enviar_email.h"
#include "screens/tela_pagina.h"

namespace lumaris::teste {
namespace {

class TelasTextoGrande : public TelaTeste {
 protected:
  void conferir_na_janela(wxWindow* tela) {
    ASSERT_NE(tela, nullptr);
    processar_eventos();
    const wxRect area(janela_->GetClientAreaOrigin(), janela_->GetClientSize());
    for (auto* texto : todos<wxStaticText>(tela)) {
      if (!texto->IsShownOnScreen()) continue;
      SCOPED_TRACE(rotulo(texto));
      const wxRect onde(janela_->ScreenToClient(texto->GetScreenPosition()), texto->GetSize());
      EXPECT_GE(onde.GetLeft(), area.GetLeft());
      EXPECT_LE(onde.GetRight(), area.GetRight());
      // Given less than its lines need, GTK draws the text centred and cuts it on both sides.
      gint minima = 0, natural = 0;
      gtk_widget_get_preferred_width(texto->GetHandle(), &minima, &natural);
      EXPECT_LE(natural, onde.GetWidth());
    }
    for (auto* campo : todos<wxTextCtrl>(tela)) {
      if (!campo->IsShownOnScreen()) continue;
      SCOPED_TRACE(ui::utf8(campo->GetName()));
      if (!campo->IsMultiLine()) {
        gint minima = 0, natural = 0;
        gtk_widget_get_preferred_height(campo->GetHandle(), &minima, &natural);
        EXPECT_GE(campo->GetSize().GetHeight(), natural);
      } else if (!campo->IsEditable() && campo->HasFlag(wxBORDER_NONE)) {
        // An explanation shows all its lines: nothing is left below, to be scrolled to.
        GtkAdjustment* vertical =
            gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(campo->GetHandle()));
        EXPECT_LE(gtk_adjustment_get_upper(vertical), gtk_adjustment_get_page_size(vertical) + 1);
      }
    }
  }
};

TEST_F(TelasTextoGrande, TextosECamposCabemNaJanela) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Química", "Exatas", "Rui");
  const Json pagina =
      post("paginas/criar.php", {{"cadernoId", id},
                                 {"titulo", "Resumo da matéria de química orgânica para a prova"},
                                 {"conteudo", "Metais"},
                                 {"tipo", "nota"}})["pagina"];

  janela_->ir_para_busca();
  conferir_na_janela(tela<TelaBusca>());

  janela_->ir_para_compartilhar(id, "Química");
  ASSERT_TRUE(esperar_ate([&] {
    auto* link = campo(janela_->painel_atual(), "Link de compartilhamento");
    return link && link->IsShown();
  }));
  conferir_na_janela(tela<TelaCompartilhar>());

  janela_->ir_para_configuracoes();
  conferir_na_janela(tela<TelaConfiguracoes>());

  janela_->ir_para_enviar_email(id, "Química");
  conferir_na_janela(tela<TelaEnviarEmail>());

  janela_->ir_para_pagina(pagina, id, "Química", "Rui");
  conferir_na_janela(tela<TelaPagina>());
}

}  // namespace
}  // namespace lumaris::teste
