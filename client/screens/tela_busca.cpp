#include "screens/tela_busca.h"

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "screens/elementos_tela.h"
#include "screens/lista_rolavel.h"
#include "ui/ui_helpers.h"

namespace lumaris {

TelaBusca::TelaBusca(wxWindow* pai, JanelaPrincipal& main_frame) : wxPanel(pai), main_frame_(main_frame) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
}

void TelaBusca::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  barra_voltar(this, raiz, "← Mochila", [this] { main_frame_.ir_para_dashboard(); });
  raiz->Add(titulo_tela(this, "Buscar"), 0, wxLEFT | wxRIGHT | wxBOTTOM, 16);

  auto* linha = new wxBoxSizer(wxHORIZONTAL);
  campo_termo_ =
      new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  campo_termo_->SetHint(ui::wx("Buscar em cadernos e páginas..."));
  ui::definir_nome_acessivel(campo_termo_, "Buscar em cadernos e páginas");
  campo_termo_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { _buscar(); });
  linha->Add(campo_termo_, 1, wxRIGHT, 8);
  botao_buscar_ = ui::botao_primario(this, "Buscar", [this] { _buscar(); });
  linha->Add(botao_buscar_, 0);
  raiz->Add(linha, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);

  painel_resultados_ = new ListaRolavel(this);
  // Hidden until the first search: an empty panel would be a nameless stop for Tab.
  painel_resultados_->Hide();
  raiz->Add(painel_resultados_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
  SetSizer(raiz);
}

void TelaBusca::_buscar() {
  const std::string termo = regras::aparar(ui::utf8(campo_termo_->GetValue()));
  // Another term is a new search; the same term again, before its answer, is not.
  if (termo.empty() || busca_.em_andamento(this, termo)) return;
  if (!painel_resultados_->IsShown()) {
    painel_resultados_->Show();
    Layout();
  }
  painel_resultados_->mostrar_carregando("Buscando...");
  // Searches are not cancelled, and an older one may answer last: its answer, or its failure,
  // would then stand on screen for a term the student no longer asks about.
  const unsigned numero = ++busca_atual_;
  busca_.executar(
      this, "Buscando...",
      [termo] {
        return api::get("busca/tudo.php", {{"termo", termo}});
      },
      [this, numero, termo](const Json& resultado) {
        if (numero == busca_atual_) _renderizar(resultado, termo);
      },
      [this, numero](const std::string& mensagem) {
        if (numero == busca_atual_) ui::mostrar_erro(this, mensagem);
      },
      termo);
}

wxStaticText* TelaBusca::_titulo_secao(wxWindow* pai, const std::string& texto) {
  auto* titulo = texto_estatico(pai, texto);
  titulo->SetFont(titulo->GetFont().Bold());
  titulo->SetForegroundColour(ui::COR_TEXTO_SECUNDARIO);
  return titulo;
}

void TelaBusca::_renderizar(const Json& resultado, const std::string& termo) {
  Json cadernos = Json::array();
  // A notebook without an identifier could not be opened; it is left out.
  for (const Json& caderno : regras::lista_de(resultado, "cadernos"))
    if (!regras::identificador(caderno).vazio()) cadernos.push_back(caderno);
  Json paginas = Json::array();
  for (const Json& pagina : regras::lista_de(resultado, "paginas"))
    if (pagina.is_object()) paginas.push_back(pagina);

  const wxWindow* foco = wxWindow::FindFocus();
  const bool levar_foco = foco == campo_termo_ || foco == botao_buscar_;
  wxWindow* primeira = nullptr;
  wxTextCtrl* vazio = nullptr;
  Freeze();
  painel_resultados_->limpar();
  if (cadernos.empty() && paginas.empty())
    primeira = vazio = painel_resultados_->mostrar_vazio(regras::sem_resultado(termo));
  const auto entrada = [&](wxButton* botao) {
    painel_resultados_->adicionar(botao, 6);
    if (!primeira) primeira = botao;
  };
  if (!cadernos.empty()) {
    wxWindow* pai = painel_resultados_->pai_da_proxima_entrada();
    painel_resultados_->adicionar_com(_titulo_secao(pai, "CADERNOS"), wxTOP | wxBOTTOM, 8);
    for (const Json& caderno : cadernos) {
      entrada(ui::item_lista_clicavel(
          painel_resultados_->pai_da_proxima_entrada(), regras::titulo_resultado_caderno(caderno),
          regras::texto_de(caderno, "materia"),
          [this, id = regras::identificador(caderno), nome = regras::texto_de(caderno, "nome"),
           professor = regras::texto_de(caderno, "professor")] {
            main_frame_.ir_para_caderno(id, nome, professor);
          }));
    }
  }
  if (!paginas.empty()) {
    wxWindow* pai = painel_resultados_->pai_da_proxima_entrada();
    painel_resultados_->adicionar_com(_titulo_secao(pai, "PÁGINAS"), wxTOP | wxBOTTOM, 8);
    for (const Json& pagina : paginas) {
      // Search results know their notebook by identifier only: the page screen gets an empty
      // notebook name and teacher.
      entrada(ui::item_lista_clicavel(
          painel_resultados_->pai_da_proxima_entrada(), regras::titulo_resultado_pagina(pagina),
          regras::trecho_resultado(pagina), [this, pagina] {
            main_frame_.ir_para_pagina(pagina, Identificador::de(pagina, "cadernoId"), {}, {});
          }));
    }
  }
  painel_resultados_->concluir();
  Thaw();
  // Whoever started the search from the field or its button hears the first result next.
  if (levar_foco && vazio) {
    ui::focar_texto_novo(vazio);
  } else if (levar_foco) {
    primeira->SetFocus();
  }
}

}  // namespace lumaris
