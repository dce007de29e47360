// The notebook screen with a list longer than ListaVirtual::LIMIAR, for the check under the Orca
// screen reader (posicao_orca.py): notes, with one task where Tab first reaches the groups made
// on demand. Nobody is signed in, so the screen's own load fails at once without any network;
// then the list is given its pages and the first entry the focus.
#include <wx/wx.h>

#include <string>

#include "app/main_frame.h"
#include "backend/json.h"
#include "screens/lista_virtual.h"
#include "screens/tela_caderno.h"

namespace lumaris {
namespace {

constexpr std::size_t PAGINAS = ListaVirtual::LIMIAR + 51;
constexpr std::size_t TAREFA = 30;

ListaVirtual* lista_de(wxWindow* raiz) {
  if (auto* lista = dynamic_cast<ListaVirtual*>(raiz)) return lista;
  for (wxWindow* filho : raiz->GetChildren())
    if (auto* lista = lista_de(filho)) return lista;
  return nullptr;
}

bool tem_botao(wxWindow* raiz) {
  for (wxWindow* filho : raiz->GetChildren())
    if (dynamic_cast<wxButton*>(filho) || tem_botao(filho)) return true;
  return false;
}

class CadernoLongo : public wxApp {
 public:
  bool OnInit() override {
    janela_ = new JanelaPrincipal();
    janela_->Show();
    janela_->ir_para_caderno(Identificador(std::string("c1")), "Caderno", "Ana");
    espera_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _quando_falhar(); });
    espera_.Start(50);
    return true;
  }

 private:
  // The failed load ends with its "Tentar de novo" button in the list.
  void _quando_falhar() {
    auto* tela = dynamic_cast<TelaCaderno*>(janela_->painel_atual());
    ListaVirtual* lista = tela ? lista_de(tela) : nullptr;
    if (!lista || !tem_botao(lista)) return;
    espera_.Stop();
    Json paginas = Json::array();
    for (std::size_t i = 0; i < PAGINAS; ++i)
      paginas.push_back({{"id", "p" + std::to_string(i)},
                         {"titulo", "Página " + std::to_string(i)},
                         {"tipo", i == TAREFA ? "tarefa" : "nota"}});
    tela->_ao_carregar_sucesso({{"paginas", paginas}});
    lista->primeira_entrada()->SetFocus();
  }

  JanelaPrincipal* janela_ = nullptr;
  wxTimer espera_;
};

}  // namespace
}  // namespace lumaris

wxIMPLEMENT_APP(lumaris::CadernoLongo);
