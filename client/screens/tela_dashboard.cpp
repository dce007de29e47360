/*
 * Fetches the notebooks, shows each as a clickable entry, and leads to the summary, search,
 * settings and notebook screens. A load stores the answer in cadernos_ and then rebuilds the list
 * from it, entry by entry. Entries refer to cadernos_ by index, so the array and the visible list
 * have to change together. A new notebook is not inserted locally: once the backend has created
 * it, the whole list is fetched again.
 */
#include "screens/tela_dashboard.h"

#include <wx/wrapsizer.h>

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "screens/elementos_tela.h"
#include "screens/lista_rolavel.h"
#include "ui/ui_helpers.h"

namespace lumaris {

TelaDashboard::TelaDashboard(wxWindow* pai, JanelaPrincipal& main_frame)
    : wxPanel(pai), main_frame_(main_frame) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
  // Needs painel_lista_ from _montar(), since the load shows its waiting state there at once.
  _carregar_cadernos();
}

void TelaDashboard::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);

  // The title on a row of its own: beside the three buttons, 480 pixels left it "Meus". The
  // buttons wrap when a larger font makes them wider than the window.
  raiz->Add(titulo_tela(this, "Meus cadernos"), 0, wxLEFT | wxRIGHT | wxTOP, 16);
  auto* barra = new wxWrapSizer(wxHORIZONTAL);
  barra->Add(ui::botao_secundario(this, "Resumo do dia", [this] { main_frame_.ir_para_resumo_dia(); }), 0,
             wxRIGHT | wxTOP, 6);
  barra->Add(ui::botao_secundario(this, "Buscar", [this] { main_frame_.ir_para_busca(); }), 0,
             wxRIGHT | wxTOP, 6);
  barra->Add(ui::botao_secundario(this, "Config.", [this] { main_frame_.ir_para_configuracoes(); }), 0,
             wxRIGHT | wxTOP, 6);
  raiz->Add(barra, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);

  painel_lista_ = new ListaRolavel(this);
  // The list takes all the spare height, so the create button below stays in view outside the
  // scrolled area.
  raiz->Add(painel_lista_, 1, wxEXPAND | wxLEFT | wxRIGHT, 16);

  raiz->Add(ui::botao_primario(this, "+ Novo caderno", [this] { _abrir_dialogo_novo(); }), 0,
            wxEXPAND | wxALL, 16);
  SetSizer(raiz);
}

// Shared by the first load, the reload after a creation and the retry offered on failure.
void TelaDashboard::_carregar_cadernos() {
  painel_lista_->mostrar_carregando();
  ui::executar_em_segundo_plano(
      this, [] { return api::get("cadernos/listar.php"); },
      [this](const Json& resultado) { _ao_carregar_sucesso(resultado); },
      [this](const std::string& mensagem) {
        // The failure message receives a callback that starts this same load again.
        painel_lista_->mostrar_falha(mensagem, [this] { _carregar_cadernos(); });
      });
}

void TelaDashboard::_ao_carregar_sucesso(const Json& resultado) {
  // The old entries still hold indices into the array replaced here. They are cleared in the same
  // call, before another click can be handled.
  cadernos_ = regras::lista_de(resultado, "cadernos");
  _renderizar_lista();
}

void TelaDashboard::_limpar_lista() { painel_lista_->limpar(); }

void TelaDashboard::_renderizar_lista() {
  // Holds back repainting while the old entries give way to the new. Each Freeze() needs its
  // Thaw(), so an early return between them would leave the screen frozen.
  Freeze();
  _limpar_lista();
  if (cadernos_.empty()) {
    painel_lista_->mostrar_vazio(
        "Você ainda não tem nenhum caderno. Toque em \"+ Novo caderno\" pra começar.");
  }
  // Reached for an empty list too, with a count of 0 after the message above.
  painel_lista_->construir_aos_poucos(cadernos_.size(), [this](std::size_t i) { _adicionar_caderno(i); });
  Thaw();
}

// The handler keeps the notebook's place in cadernos_, not a copy of it: the list is emptied,
// and its handlers with it, whenever cadernos_ is replaced.
void TelaDashboard::_adicionar_caderno(std::size_t indice) {
  // indice must be below cadernos_.size(); operator[] is not a checked lookup.
  const Json& caderno = cadernos_[indice];
  // The list supplies the parent for the entry, so it is asked before the button is created, and
  // the finished button is handed back to it below.
  auto* botao = ui::item_lista_clicavel(
      painel_lista_->pai_da_proxima_entrada(), regras::titulo_caderno(caderno),
      regras::subtitulo_caderno(caderno), [this, indice] {
        // Looked up at the moment of the click, to pass on the identifier, name and teacher.
        const Json& escolhido = cadernos_[indice];
        main_frame_.ir_para_caderno(regras::identificador(escolhido), regras::texto_de(escolhido, "nome"),
                                    regras::texto_de(escolhido, "professor"));
      });
  painel_lista_->adicionar(botao);
}

void TelaDashboard::_abrir_dialogo_novo() {
  // No second dialog opens while a creation is still running.
  if (criar_.em_andamento(this)) return;
  // The dialog lives on the stack and owns its fields, so their pointers stay valid after
  // ShowModal() returns, until this function ends.
  wxDialog dialogo(this, wxID_ANY, ui::wx("Novo caderno"), wxDefaultPosition, wxSize(360, 280));
  auto* painel = new wxPanel(&dialogo);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // The accessible name is separate from the label, so a field can be shown as "Matéria
  // (opcional)" and named just "Matéria".
  auto campo = [&](const std::string& rotulo, const std::string& nome_acessivel) {
    sizer->Add(new wxStaticText(painel, wxID_ANY, ui::wx(rotulo)), 0, wxEXPAND | wxALL, 4);
    auto* texto = new wxTextCtrl(painel, wxID_ANY);
    ui::definir_nome_acessivel(texto, nome_acessivel);
    ui::altura_do_texto(texto);
    sizer->Add(texto, 0, wxEXPAND | wxALL, 4);
    return texto;
  };
  wxTextCtrl* campo_nome = campo("Nome do caderno", "Nome do caderno");
  wxTextCtrl* campo_materia = campo("Matéria (opcional)", "Matéria");
  wxTextCtrl* campo_professor = campo("Nome do professor (opcional)", "Nome do professor");

  auto* botoes = new wxBoxSizer(wxHORIZONTAL);
  // The standard identifiers wxID_OK and wxID_CANCEL close a modal dialog without handlers of
  // their own, and ShowModal() returns the one pressed.
  auto* criar = new wxButton(painel, wxID_OK, ui::wx("Criar"));
  // Enter in any field creates, as in every dialog.
  criar->SetDefault();
  botoes->Add(criar, 0, wxRIGHT, 8);
  botoes->Add(new wxButton(painel, wxID_CANCEL, ui::wx("Cancelar")), 0);
  sizer->Add(botoes, 0, wxALL | wxALIGN_RIGHT, 10);
  painel->SetSizer(sizer);

  auto* sizer_dialogo = new wxBoxSizer(wxVERTICAL);
  sizer_dialogo->Add(painel, 1, wxEXPAND);
  dialogo.SetSizer(sizer_dialogo);
  // The size given to the constructor gives way to the one the contents need.
  dialogo.Fit();

  // Events go on being handled while the dialog is open, so this screen may have been retired
  // meanwhile; that is checked before it is used again.
  if (dialogo.ShowModal() != wxID_OK || ui::janela_retirada(this)) return;
  const std::string nome = regras::aparar(ui::utf8(campo_nome->GetValue()));
  // Only the name is required. It is trimmed first, so a name of spaces alone is refused.
  if (nome.empty()) {
    ui::mostrar_erro(this, "Digite um nome pro caderno.");
    return;
  }
  _criar_caderno(nome, regras::aparar(ui::utf8(campo_materia->GetValue())),
                 regras::aparar(ui::utf8(campo_professor->GetValue())));
}

void TelaDashboard::_criar_caderno(const std::string& nome, const std::string& materia,
                                   const std::string& professor) {
  // Optional fields left blank are still sent, as empty strings.
  Json corpo = {{"nome", nome}, {"materia", materia}, {"professor", professor}};
  criar_.executar(
      this, "Criando caderno...", [corpo] { return api::post("cadernos/criar.php", corpo); },
      [this](const Json&) {
        if (ui::mostrar_aviso(this, "Caderno criado!")) _carregar_cadernos();
      },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

}  // namespace lumaris
