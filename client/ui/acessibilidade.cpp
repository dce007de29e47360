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

// The label that said the last announcement, and the one before it.
constexpr const char* kNomeAnunciador = "lumaris-anunciador";
constexpr const char* kNomeAnunciadorAnterior = "lumaris-anunciador-anterior";

// An invisible label in the top-level window whose accessible role is notification. Orca speaks
// a notification when it becomes showing, so each announcement hides and shows it again with
// the new text. A screen reader follows only the active window: what is announced while the
// window is hidden or behind a dialog waits until the window is active again.
class Anunciador : public wxStaticText {
 public:
  Anunciador(wxWindow* topo, const char* nome)
      : wxStaticText(topo, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(1, 1), wxST_NO_AUTORESIZE, nome),
        topo_(static_cast<wxTopLevelWindow*>(topo)) {
    GtkWidget* widget = GetHandle();
    gtk_widget_set_opacity(widget, 0.0);
    atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_NOTIFICATION);
    topo_->Bind(wxEVT_ACTIVATE, &Anunciador::_ao_ativar, this);
  }

  void anunciar(const std::string& texto) {
    if (topo_->IsShown() && topo_->IsActive())
      _falar(texto);
    else
      pendente_ = texto;
  }

  // A text still waiting for the window's activation is older than the one announced now:
  // dropped, or it would be said after it.
  void descartar_pendente() { pendente_.clear(); }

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

// Orca reads a notification's text when it gets to the event, not when the event was sent: on a
// single label, a busy text replaced at once by the outcome ("Entrando..." then the refusal)
// was heard as the outcome alone. Two labels take turns, so each keeps its text until the one
// after next.
void anunciar_no_topo(wxWindow* topo, const std::string& texto) {
  Anunciador* ultimo = nullptr;
  Anunciador* anterior = nullptr;
  for (wxWindow* filho : topo->GetChildren()) {
    if (auto* anunciador = dynamic_cast<Anunciador*>(filho))
      (anunciador->GetName() == kNomeAnunciador ? ultimo : anterior) = anunciador;
  }
  if (!ultimo) ultimo = new Anunciador(topo, kNomeAnunciador);
  if (!anterior) anterior = new Anunciador(topo, kNomeAnunciadorAnterior);
  ultimo->descartar_pendente();
  anterior->anunciar(texto);
  anterior->SetName(kNomeAnunciador);
  ultimo->SetName(kNomeAnunciadorAnterior);
}

}  // namespace

void anunciar(wxWindow* janela, const std::string& texto) {
  wxWindow* topo = janela ? wxGetTopLevelParent(janela) : nullptr;
  if (!topo || texto.empty()) return;
  anunciar_no_topo(topo, texto);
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
