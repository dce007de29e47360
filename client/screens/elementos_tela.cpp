#include "screens/elementos_tela.h"

#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

// The screens' side margins, 16 pixels each.
constexpr int MARGENS_DA_TELA = 2 * 16;

// A text wider than the window between the screens' margins goes on more lines instead of
// running past both edges: with the text at 200 %, a sentence took 700 of the 480 pixels.
void caber_na_tela(wxStaticText* texto) {
  const int largura = wxGetTopLevelParent(texto)->GetClientSize().GetWidth() - MARGENS_DA_TELA;
  if (largura > 0 && texto->GetBestSize().GetWidth() > largura) texto->Wrap(largura);
}

wxStaticText* criar_texto(wxWindow* pai, const std::string& texto) {
  return new wxStaticText(pai, wxID_ANY, wxControl::EscapeMnemonics(ui::wx(texto)));
}

}  // namespace

wxStaticText* texto_estatico(wxWindow* pai, const std::string& texto) {
  auto* rotulo = criar_texto(pai, texto);
  caber_na_tela(rotulo);
  return rotulo;
}

wxStaticText* titulo_tela(wxWindow* pai, const std::string& texto, int aumento) {
  auto* titulo = criar_texto(pai, texto);
  wxFont fonte = titulo->GetFont();
  fonte.SetPointSize(fonte.GetPointSize() + aumento);
  fonte.MakeBold();
  titulo->SetFont(fonte);
  caber_na_tela(titulo);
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
