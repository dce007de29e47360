// Accessible names and announcements that a screen reader on GTK really speaks.
#include <gtk/gtk.h>

#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <string>
#include <utility>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

namespace {

// wxGTK never hands the window name to ATK, so a name or description goes straight onto the
// native widgets. Composite controls take focus in an inner widget (the GtkTextView inside the
// scrolled window of a multi-line field, the toggle button inside a combo box): every focusable
// descendant, internal children included, gets it too.
using DefinirTexto = void (*)(AtkObject*, const gchar*);

struct TextoAcessivel {
  DefinirTexto definir;
  const char* texto;
};

void definir_nos_focaveis(GtkWidget* widget, const TextoAcessivel& texto) {
  if (gtk_widget_get_can_focus(widget)) texto.definir(gtk_widget_get_accessible(widget), texto.texto);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* filho, gpointer dado) {
          definir_nos_focaveis(filho, *static_cast<TextoAcessivel*>(dado));
        },
        const_cast<TextoAcessivel*>(&texto));
  }
}

constexpr const char* kNomeAnunciador = "lumaris-anunciador";

// An invisible label in the top-level window whose accessible role is notification. Orca speaks
// a notification when it becomes showing, so each announcement hides and shows it again with
// the new text. A screen reader follows only the active window: what is announced while the
// window is hidden or behind a dialog waits until the window is active again.
class Anunciador : public wxStaticText {
 public:
  explicit Anunciador(wxWindow* topo)
      : wxStaticText(topo, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(1, 1), wxST_NO_AUTORESIZE,
                     kNomeAnunciador),
        topo_(static_cast<wxTopLevelWindow*>(topo)) {
    GtkWidget* widget = GetHandle();
    gtk_widget_set_opacity(widget, 0.0);
    atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_NOTIFICATION);
    topo_->Bind(wxEVT_ACTIVATE, &Anunciador::_ao_ativar, this);
  }

  void anunciar(const std::string& texto) {
    if (topo_->IsShown() && topo_->IsActive()) {
      // A text still waiting for the window's activation is older than this one: dropped, or
      // it would be said after it.
      pendente_.clear();
      _falar(texto);
    } else {
      pendente_ = texto;
    }
  }

 private:
  void _ao_ativar(wxActivateEvent& evento) {
    evento.Skip();
    if (!evento.GetActive() || pendente_.empty()) return;
    // After the toolkit has reported the window and its focused control, so that the reader
    // says the announcement last.
    CallAfter([this] {
      if (!pendente_.empty()) _falar(std::exchange(pendente_, std::string()));
    });
  }

  void _falar(const std::string& texto) {
    SetLabelText(wx(texto));
    GtkWidget* widget = GetHandle();
    atk_object_set_name(gtk_widget_get_accessible(widget), texto.c_str());
    // Hidden and shown in GTK alone, so wx's layout never sees the label change.
    gtk_widget_hide(widget);
    gtk_widget_show(widget);
  }

  wxTopLevelWindow* topo_;
  std::string pendente_;
};

Anunciador* anunciador_de(wxWindow* topo) {
  for (wxWindow* filho : topo->GetChildren()) {
    if (auto* anunciador = dynamic_cast<Anunciador*>(filho)) return anunciador;
  }
  return new Anunciador(topo);
}

}  // namespace

void anunciar(wxWindow* janela, const std::string& texto) {
  wxWindow* topo = janela ? wxGetTopLevelParent(janela) : nullptr;
  if (!topo || texto.empty()) return;
  anunciador_de(topo)->anunciar(texto);
}

void focar_texto_novo(wxTextCtrl* texto) {
  texto->SetFocus();
  anunciar(texto, utf8(texto->GetValue()));
}

void definir_nome_acessivel(wxWindow* controle, const std::string& nome) {
  controle->SetName(wx(nome));
  GtkWidget* raiz = controle->GetHandle();
  if (!raiz) return;
  atk_object_set_name(gtk_widget_get_accessible(raiz), nome.c_str());
  definir_nos_focaveis(raiz, {atk_object_set_name, nome.c_str()});
}

void definir_descricao_acessivel(wxWindow* controle, const std::string& descricao) {
  if (GtkWidget* raiz = controle->GetHandle())
    definir_nos_focaveis(raiz, {atk_object_set_description, descricao.c_str()});
}

}  // namespace lumaris::ui
