// Keys as the keyboard gives them to a wx window on GTK: through GTK's and wx's own handling,
// for the tests and benchmarks that walk a screen by Tab.
#pragma once

#include <gtk/gtk.h>
#include <wx/window.h>

namespace lumaris::teste {

// Tab (or Shift+Tab) pressed and released in the top-level window of `janela`.
inline void teclar_tab(wxWindow* janela, bool para_tras = false) {
  GdkWindow* destino = gtk_widget_get_window(wxGetTopLevelParent(janela)->GetHandle());
  GdkDisplay* tela = gdk_window_get_display(destino);
  guint16 codigo = 0;
  GdkKeymapKey* chaves = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(tela), GDK_KEY_Tab, &chaves, &n) && n > 0)
    codigo = static_cast<guint16>(chaves[0].keycode);
  g_free(chaves);
  for (GdkEventType tipo : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* evento = gdk_event_new(tipo);
    evento->key.window = GDK_WINDOW(g_object_ref(destino));
    evento->key.send_event = TRUE;
    evento->key.time = GDK_CURRENT_TIME;
    evento->key.state = para_tras ? GDK_SHIFT_MASK : 0;
    evento->key.keyval = para_tras ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    evento->key.hardware_keycode = codigo;
    gdk_event_set_device(evento, gdk_seat_get_keyboard(gdk_display_get_default_seat(tela)));
    gtk_main_do_event(evento);
    gdk_event_free(evento);
  }
}

}  // namespace lumaris::teste
