// Widget factories that carry the accessibility rules: fields named by their labels, information
// in focusable read-only fields, list entries as real buttons.
#include <algorithm>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

namespace {

void ligar(wxButton* botao, std::function<void()> ao_clicar) {
  botao->Bind(wxEVT_BUTTON, [ao_clicar = std::move(ao_clicar)](wxCommandEvent&) { ao_clicar(); });
}

}  // namespace

std::pair<wxPanel*, wxTextCtrl*> campo_com_rotulo(wxWindow* painel_pai, const std::string& rotulo_texto,
                                                  long estilo) {
  auto* painel = new wxPanel(painel_pai);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* rotulo = new wxStaticText(painel, wxID_ANY, wx(rotulo_texto));
  auto* campo = new wxTextCtrl(painel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, estilo,
                               wxDefaultValidator, wx(rotulo_texto));
  definir_nome_acessivel(campo, rotulo_texto);
  campo->SetHint(wx(rotulo_texto));
  sizer->Add(rotulo, 0, wxBOTTOM, 4);
  sizer->Add(campo, 0, wxEXPAND);
  painel->SetSizer(sizer);
  return {painel, campo};
}

wxTextCtrl* texto_explicativo(wxWindow* painel_pai, const std::string& texto, int largura) {
  auto* campo = new wxTextCtrl(painel_pai, wxID_ANY, wx(texto), wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE, wxDefaultValidator, wx(texto));
  definir_nome_acessivel(campo, texto);
  campo->SetBackgroundColour(painel_pai->GetBackgroundColour());
  const auto quebras = static_cast<int>(std::count(texto.begin(), texto.end(), '\n'));
  campo->SetMinSize(wxSize(largura, 20 * (quebras + 2)));
  return campo;
}

wxButton* botao_primario(wxWindow* painel, const std::string& texto, std::function<void()> ao_clicar) {
  auto* botao = new wxButton(painel, wxID_ANY, wx(texto));
  botao->SetBackgroundColour(COR_PRIMARIA);
  botao->SetForegroundColour(COR_BRANCO);
  ligar(botao, std::move(ao_clicar));
  return botao;
}

wxButton* botao_secundario(wxWindow* painel, const std::string& texto, std::function<void()> ao_clicar) {
  auto* botao = new wxButton(painel, wxID_ANY, wx(texto));
  ligar(botao, std::move(ao_clicar));
  return botao;
}

wxButton* item_lista_clicavel(wxWindow* painel_pai, const std::string& titulo, const std::string& subtitulo,
                              std::function<void()> ao_clicar) {
  const std::string rotulo = subtitulo.empty() ? titulo : titulo + "\n" + subtitulo;
  // Titles are the student's own text: an "&" in them is a character, not a mnemonic mark.
  auto* botao = new wxButton(painel_pai, wxID_ANY, wxControl::EscapeMnemonics(wx(rotulo)), wxDefaultPosition,
                             wxDefaultSize, wxBU_LEFT);
  botao->SetBackgroundColour(COR_BRANCO);
  ligar(botao, std::move(ao_clicar));
  return botao;
}

}  // namespace lumaris::ui
