/*
 * Builds the screens' shared wxWidgets pieces; the title reuses the plain text, so its '&' is
 * escaped too.
 */
#include "screens/elementos_tela.h"

#include "ui/ui_helpers.h"

namespace lumaris {

wxStaticText* texto_estatico(wxWindow* pai, const std::string& texto) {
  // Each '&' is doubled: "A & B" goes in as "A && B" and is drawn with one.
  return new wxStaticText(pai, wxID_ANY, wxControl::EscapeMnemonics(ui::wx(texto)));
}

wxStaticText* titulo_tela(wxWindow* pai, const std::string& texto, int aumento) {
  auto* titulo = texto_estatico(pai, texto);
  wxFont fonte = titulo->GetFont();
  fonte.SetPointSize(fonte.GetPointSize() + aumento);
  fonte.MakeBold();
  // GetFont returned a copy, so the larger bold font takes effect only here.
  titulo->SetFont(fonte);
  return titulo;
}

wxButton* barra_voltar(wxWindow* pai, wxSizer* raiz, const std::string& texto,
                       std::function<void()> ao_clicar) {
  auto* barra = new wxBoxSizer(wxHORIZONTAL);
  auto* botao = ui::botao_secundario(pai, texto, std::move(ao_clicar));
  barra->Add(botao, 0);
  // From here raiz owns the bar and deletes it.
  raiz->Add(barra, 0, wxALL, 12);
  return botao;
}

}  // namespace lumaris
