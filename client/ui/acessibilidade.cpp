// Accessible names that a screen reader on GTK really announces.
#include <gtk/gtk.h>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

namespace {

// wxGTK never hands the window name to ATK, so the name goes straight onto the native widgets.
// Composite controls take focus in an inner widget (the GtkTextView inside the scrolled window
// of a multi-line field, the toggle button inside a combo box): every focusable descendant,
// internal children included, gets the name too.
void nomear_focaveis(GtkWidget* widget, const char* nome) {
  if (gtk_widget_get_can_focus(widget)) atk_object_set_name(gtk_widget_get_accessible(widget), nome);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* filho, gpointer dado) { nomear_focaveis(filho, static_cast<const char*>(dado)); },
        const_cast<char*>(nome));
  }
}

}  // namespace

void definir_nome_acessivel(wxWindow* controle, const std::string& nome) {
  controle->SetName(wx(nome));
  GtkWidget* raiz = controle->GetHandle();
  if (!raiz) return;
  atk_object_set_name(gtk_widget_get_accessible(raiz), nome.c_str());
  nomear_focaveis(raiz, nome.c_str());
}

}  // namespace lumaris::ui
