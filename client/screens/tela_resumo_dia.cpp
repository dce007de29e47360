#include "screens/tela_resumo_dia.h"

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "screens/elementos_tela.h"
#include "screens/lista_rolavel.h"
#include "ui/ui_helpers.h"

namespace lumaris {

TelaResumoDia::TelaResumoDia(wxWindow* pai, JanelaPrincipal& main_frame, Relogio relogio)
    : wxPanel(pai), main_frame_(main_frame), relogio_(std::move(relogio)) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
  _carregar();
}

void TelaResumoDia::_montar() {
  // One reading of the clock gives both the date shown and the date asked for, so a screen
  // opened just before midnight never mixes two days.
  const regras::DataCivil hoje = regras::data_local(relogio_());
  _data_iso = regras::data_iso(hoje);

  auto* raiz = new wxBoxSizer(wxVERTICAL);
  botao_voltar_ = barra_voltar(this, raiz, "← Mochila", [this] { main_frame_.ir_para_dashboard(); });
  raiz->Add(titulo_tela(this, "Resumo do dia"), 0, wxLEFT | wxRIGHT, 16);
  auto* data = texto_estatico(this, regras::data_exibida(hoje));
  data->SetForegroundColour(ui::COR_TEXTO_SECUNDARIO);
  raiz->Add(data, 0, wxLEFT | wxRIGHT | wxBOTTOM, 16);

  painel_lista_ = new ListaRolavel(this);
  raiz->Add(painel_lista_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
  SetSizer(raiz);
}

void TelaResumoDia::_carregar() {
  painel_lista_->mostrar_carregando();
  ui::executar_em_segundo_plano(
      this,
      [data = _data_iso] {
        return api::get("resumo/dia.php", {{"data", data}});
      },
      [this](const Json& resultado) { _ao_sucesso(resultado); },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

void TelaResumoDia::_ao_sucesso(const Json& resultado) {
  Freeze();
  painel_lista_->limpar();
  tarefas_ = regras::lista_de(resultado, "tarefas");
  wxTextCtrl* vazio = nullptr;
  if (tarefas_.empty()) vazio = painel_lista_->mostrar_vazio("Nenhuma tarefa com entrega pra hoje. 🎉");
  painel_lista_->construir_aos_poucos(tarefas_.size(), [this](std::size_t i) {
    painel_lista_->adicionar(ui::texto_explicativo(painel_lista_->pai_da_proxima_entrada(),
                                                   regras::texto_tarefa_do_dia(tarefas_[i])));
  });
  Thaw();
  // The student who opened the screen and has not moved on hears the outcome at once.
  auto* primeira = vazio ? vazio : dynamic_cast<wxTextCtrl*>(painel_lista_->primeira_entrada());
  if (wxWindow::FindFocus() == botao_voltar_ && primeira) ui::focar_texto_novo(primeira);
}

}  // namespace lumaris
