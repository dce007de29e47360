// The three message boxes every screen uses.
#include <gtk/gtk.h>

#include <wx/msgdlg.h>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

namespace {

// GTK names a message box's accessible after its kind ("Question", "Error"), so a screen reader
// would announce that instead of the caption; and it gives the focus to the last button added,
// which in a question is Yes. While one of these boxes is being shown, a hook on GTK's "show"
// fixes both before the box is mapped: the caption becomes its accessible name, and the focus
// goes to the default answer, which in a question is No.
gboolean ao_mostrar_widget(GSignalInvocationHint*, guint, const GValue* valores, gpointer) {
  auto* objeto = static_cast<GObject*>(g_value_get_object(&valores[0]));
  if (!GTK_IS_MESSAGE_DIALOG(objeto)) return TRUE;
  auto* caixa = GTK_WINDOW(objeto);
  if (const char* titulo = gtk_window_get_title(caixa)) {
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(caixa)), titulo);
  }
  GtkWidget* padrao = gtk_dialog_get_widget_for_response(GTK_DIALOG(caixa), GTK_RESPONSE_NO);
  if (!padrao) padrao = gtk_dialog_get_widget_for_response(GTK_DIALOG(caixa), GTK_RESPONSE_OK);
  if (padrao) gtk_widget_grab_focus(padrao);
  return TRUE;
}

class AjusteDaCaixa {
 public:
  AjusteDaCaixa()
      : sinal_(g_signal_lookup("show", GTK_TYPE_WIDGET)),
        gancho_(g_signal_add_emission_hook(sinal_, 0, ao_mostrar_widget, nullptr, nullptr)) {}
  ~AjusteDaCaixa() { g_signal_remove_emission_hook(sinal_, gancho_); }
  AjusteDaCaixa(const AjusteDaCaixa&) = delete;
  AjusteDaCaixa& operator=(const AjusteDaCaixa&) = delete;

 private:
  guint sinal_;
  gulong gancho_;
};

// Every box speaks Portuguese whatever the desktop's language: "OK", or "Sim" and "Não".
int mostrar_caixa(wxWindow* janela, const std::string& titulo, const std::string& mensagem, long estilo) {
  wxMessageDialog caixa(janela, wx(mensagem), wx(titulo), estilo);
  if (estilo & wxYES_NO) {
    caixa.SetYesNoLabels(wx("Sim"), wx("Não"));
  } else {
    caixa.SetOKLabel(wx("OK"));
  }
  AjusteDaCaixa ajuste;
  return caixa.ShowModal();
}

bool ainda_na_tela(const wxWindow* janela) { return !janela || !janela_retirada(janela); }

}  // namespace

bool mostrar_erro(wxWindow* janela, const std::string& mensagem) {
  mostrar_caixa(janela, "Ops", mensagem, wxOK | wxICON_ERROR);
  return ainda_na_tela(janela);
}

bool mostrar_aviso(wxWindow* janela, const std::string& mensagem) {
  mostrar_caixa(janela, "Lumaris", mensagem, wxOK | wxICON_INFORMATION);
  return ainda_na_tela(janela);
}

bool confirmar(wxWindow* janela, const std::string& titulo, const std::string& mensagem) {
  // No is the default: these questions destroy something, and a hurried Enter or Space must
  // not. Escape closes the box, which is No as well.
  const bool sim =
      mostrar_caixa(janela, titulo, mensagem, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxID_YES;
  return sim && ainda_na_tela(janela);
}

}  // namespace lumaris::ui
