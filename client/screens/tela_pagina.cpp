/*
 * Shows one page of a notebook read-only, with buttons to go back, send by e-mail or delete. The
 * constructor copies in the page's JSON and the notebook's details, then builds the controls once
 * from them, so nothing is fetched to fill the screen. The back button and a finished deletion
 * both return to the notebook using those same stored details.
 */
#include "screens/tela_pagina.h"

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "screens/elementos_tela.h"
#include "ui/ui_helpers.h"

namespace lumaris {

TelaPagina::TelaPagina(wxWindow* pai, JanelaPrincipal& main_frame, const Json& pagina,
                       const Identificador& caderno_id, const std::string& caderno_nome,
                       const std::string& professor)
    : wxPanel(pai),
      main_frame_(main_frame),
      pagina_(pagina),
      caderno_id_(caderno_id),
      caderno_nome_(caderno_nome),
      professor_(professor) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
}

void TelaPagina::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  barra_voltar(this, raiz, "← Voltar",
               [this] { main_frame_.ir_para_caderno(caderno_id_, caderno_nome_, professor_); });

  auto* tipo = new wxStaticText(this, wxID_ANY, ui::wx(regras::palavra_tipo(pagina_)));
  tipo->SetForegroundColour(ui::COR_TEXTO_SECUNDARIO);
  raiz->Add(tipo, 0, wxLEFT | wxRIGHT, 16);

  auto* titulo = titulo_tela(this, regras::texto_de(pagina_, "titulo"));
  raiz->Add(titulo, 0, wxLEFT | wxRIGHT | wxTOP, 16);

  // A page without a due date gets no line at all, rather than an empty "Entrega: ".
  if (std::string entrega = regras::texto_de(pagina_, "dataEntrega"); !entrega.empty()) {
    auto* linha = texto_estatico(this, "Entrega: " + entrega);
    linha->SetForegroundColour(ui::COR_TEXTO_SECUNDARIO);
    raiz->Add(linha, 0, wxLEFT | wxRIGHT | wxTOP, 16);
  }

  // The width of -1 leaves the default; with proportion 1 below, this field alone absorbs spare
  // height beyond its 300 pixels.
  auto* conteudo = new wxTextCtrl(this, wxID_ANY, ui::wx(regras::conteudo_exibido(pagina_)),
                                  wxDefaultPosition, wxSize(-1, 300), wxTE_MULTILINE | wxTE_READONLY);
  ui::definir_nome_acessivel(conteudo, regras::nome_acessivel_conteudo(pagina_));
  raiz->Add(conteudo, 1, wxEXPAND | wxALL, 16);

  auto* botoes = new wxBoxSizer(wxHORIZONTAL);
  botoes->Add(ui::botao_secundario(
                  this, "Enviar por e-mail",
                  [this] { main_frame_.ir_para_enviar_email(caderno_id_, caderno_nome_, professor_); }),
              0, wxRIGHT, 8);
  botoes->Add(ui::botao_secundario(this, "Excluir página", [this] { _excluir(); }), 0);
  raiz->Add(botoes, 0, wxLEFT | wxRIGHT | wxBOTTOM, 16);
  SetSizer(raiz);
}

// Both boxes can run their own event loop, in which another press may replace this screen, so each
// result is checked before any member is used again.
void TelaPagina::_excluir() {
  if (excluir_.em_andamento(this)) return;
  if (!ui::confirmar(this, "Excluir página", regras::pergunta_excluir_pagina(pagina_))) return;
  // The id keeps its JSON type, number or string; a page that is no object or lacks an id sends
  // null.
  Json corpo = {{"paginaId", pagina_.is_object() && pagina_.contains("id") ? pagina_["id"] : Json()}};
  // The request captures its own copy of the body and not the screen.
  excluir_.executar(
      this, "Excluindo página...", [corpo] { return api::post("paginas/excluir.php", corpo); },
      [this](const Json&) {
        if (ui::mostrar_aviso(this, "Página excluída."))
          main_frame_.ir_para_caderno(caderno_id_, caderno_nome_, professor_);
      },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

}  // namespace lumaris
