// A window built from the kit's factories, shown for the AT-SPI check (nomes_acessiveis.py),
// which reads it as a screen reader does and ends this process when done. Each line "N" on
// standard input moves the keyboard focus to the N-th control, so the check can hear what a
// reader announces on focus.
#include <wx/wx.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ui/ui_helpers.h"

namespace lumaris::ui {
namespace {

class TelaAcessivel : public wxApp {
 public:
  bool OnInit() override {
    auto* janela = new wxFrame(nullptr, wxID_ANY, wx("Lumaris"), wxDefaultPosition, wxSize(480, 720));
    auto* painel = new wxPanel(janela);
    painel->SetBackgroundColour(COR_FUNDO);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const auto adicionar = [&](wxWindow* controle) {
      sizer->Add(controle, 0, wxEXPAND | wxALL, 2);
      if (controle->AcceptsFocus()) focaveis_.push_back(controle);
    };
    const auto adicionar_campo = [&](std::pair<wxPanel*, wxTextCtrl*> campo) {
      sizer->Add(campo.first, 0, wxEXPAND | wxALL, 2);
      focaveis_.push_back(campo.second);
    };

    adicionar(new wxStaticText(painel, wxID_ANY, wx("Título da tela")));
    adicionar_campo(campo_com_rotulo(painel, "Nome do caderno"));
    adicionar_campo(campo_com_rotulo(painel, "Senha", wxTE_PASSWORD | wxTE_PROCESS_ENTER));
    adicionar(new wxStaticText(painel, wxID_ANY, wx("Conteúdo da página")));
    auto* conteudo =
        new wxTextCtrl(painel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 60), wxTE_MULTILINE);
    definir_nome_acessivel(conteudo, "Conteúdo da página");
    adicionar(conteudo);
    adicionar(texto_explicativo(painel, "Você ainda não tem cadernos."));
    adicionar(texto_explicativo(painel, "Primeira linha\nSegunda linha"));
    adicionar(botao_primario(painel, "Entrar", [] {}));
    adicionar(botao_secundario(painel, "← Voltar", [] {}));
    adicionar(item_lista_clicavel(painel, "Matemática", "", [] {}));
    adicionar(item_lista_clicavel(painel, "História", "Prof. Ana · 2 tarefas", [] {}));
    wxArrayString tipos;
    tipos.Add(wx("Nota"));
    tipos.Add(wx("Tarefa"));
    auto* tipo = new wxChoice(painel, wxID_ANY, wxDefaultPosition, wxDefaultSize, tipos);
    tipo->SetSelection(0);
    definir_nome_acessivel(tipo, "Tipo da página");
    adicionar(tipo);

    painel->SetSizer(sizer);
    janela->Show();
    std::puts("pronto");
    std::fflush(stdout);
    ler_pedido();
    return true;
  }

 private:
  void ler_pedido() {
    executar_em_segundo_plano(
        focaveis_.front(),
        [] {
          std::string linha;
          if (!std::getline(std::cin, linha)) throw std::runtime_error("fim da entrada");
          return std::stoul(linha);
        },
        [this](std::size_t indice) {
          if (indice < focaveis_.size()) focaveis_[indice]->SetFocus();
          ler_pedido();
        },
        [](const std::string&) {});
  }

  std::vector<wxWindow*> focaveis_;
};

}  // namespace
}  // namespace lumaris::ui

wxIMPLEMENT_APP(lumaris::ui::TelaAcessivel);
