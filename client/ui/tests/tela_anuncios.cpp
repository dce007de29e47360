// A window whose buttons make announcements and open the message boxes, for the check under
// the Orca screen reader (anuncios_orca.py). Each answer of a question is announced back.
// "Salvar" starts a request that only "Responder" lets finish, so a second press is sure to
// come while the first is under way; "Enviar" announces two texts at once.
#include <wx/wx.h>

#include <future>
#include <memory>

#include "ui/ui_helpers.h"

namespace lumaris::ui {
namespace {

class TelaAnuncios : public wxApp {
 public:
  bool OnInit() override {
    auto* janela = new wxFrame(nullptr, wxID_ANY, wx("Lumaris"), wxDefaultPosition, wxSize(480, 720));
    auto* painel = new wxPanel(janela);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(botao_primario(painel, "Anunciar", [janela] { anunciar(janela, "Caderno criado!"); }), 0,
               wxEXPAND | wxALL, 4);
    sizer->Add(botao_secundario(painel, "Excluir",
                                [janela] {
                                  const bool sim =
                                      confirmar(janela, "Excluir página", "Excluir \"Frações\"?");
                                  anunciar(janela, sim ? "Resposta: sim" : "Resposta: não");
                                }),
               0, wxEXPAND | wxALL, 4);
    sizer->Add(botao_secundario(painel, "Falhar",
                                [janela] {
                                  mostrar_erro(janela, "Sem conexão com o servidor.");
                                  anunciar(janela, "Caixa fechada");
                                }),
               0, wxEXPAND | wxALL, 4);
    sizer->Add(botao_secundario(painel, "Salvar", [this, janela] { _salvar(janela); }), 0, wxEXPAND | wxALL,
               4);
    sizer->Add(botao_secundario(painel, "Responder",
                                [this] {
                                  if (resposta_) resposta_->set_value();
                                  resposta_.reset();
                                }),
               0, wxEXPAND | wxALL, 4);
    // A busy text and its outcome in one turn of the event loop: the screen reader gets to both
    // events only after the second text is set.
    sizer->Add(botao_secundario(painel, "Enviar",
                                [janela] {
                                  anunciar(janela, "Enviando...");
                                  anunciar(janela, "Não foi possível enviar.");
                                }),
               0, wxEXPAND | wxALL, 4);
    painel->SetSizer(sizer);
    janela->Show();
    return true;
  }

 private:
  void _salvar(wxWindow* janela) {
    auto resposta = std::make_shared<std::promise<void>>();
    if (salvar_.executar(
            janela, "Salvando página...",
            [respondida = resposta->get_future().share()] { respondida.wait(); },
            [janela] { anunciar(janela, "Página salva!"); }, [](const std::string&) {}))
      resposta_ = resposta;
  }

  AcaoUnica salvar_;
  std::shared_ptr<std::promise<void>> resposta_;
};

}  // namespace
}  // namespace lumaris::ui

wxIMPLEMENT_APP(lumaris::ui::TelaAnuncios);
