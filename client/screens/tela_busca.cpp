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
  ui::altura_do_texto(campo_termo_);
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
  const wxWindow* foco = wxWindow::FindFocus();
  const bool levar_foco = foco == campo_termo_ || foco == botao_buscar_;
  Freeze();
  // Emptied first: the old entries' handlers point into the results about to be replaced.
  painel_resultados_->limpar();
  cadernos_ = Json::array();
  // A notebook without an identifier could not be opened; it is left out.
  for (const Json& caderno : regras::lista_de(resultado, "cadernos"))
    if (!regras::identificador(caderno).vazio()) cadernos_.push_back(caderno);
  paginas_ = Json::array();
  for (const Json& pagina : regras::lista_de(resultado, "paginas"))
    if (pagina.is_object()) paginas_.push_back(pagina);

  wxTextCtrl* vazio = nullptr;
  if (cadernos_.empty() && paginas_.empty())
    vazio = painel_resultados_->mostrar_vazio(regras::sem_resultado(termo));
  // One line per result, each section led by its title.
  const std::size_t linhas =
      (cadernos_.empty() ? 0 : cadernos_.size() + 1) + (paginas_.empty() ? 0 : paginas_.size() + 1);
  painel_resultados_->construir_aos_poucos(linhas,
                                           [this](std::size_t linha) { _adicionar_resultado(linha); });
  Thaw();
  // Whoever started the search from the field or its button hears the first result next.
  if (levar_foco && vazio) {
    ui::focar_texto_novo(vazio);
  } else if (wxWindow* primeira = painel_resultados_->primeira_entrada(); levar_foco && primeira) {
    primeira->SetFocus();
  }
}

// Line `linha` of the results: the notebooks' section, then the pages' one.
void TelaBusca::_adicionar_resultado(std::size_t linha) {
  wxWindow* pai = painel_resultados_->pai_da_proxima_entrada();
  if (!cadernos_.empty()) {
    if (linha == 0) {
      painel_resultados_->adicionar_com(_titulo_secao(pai, "CADERNOS"), wxTOP | wxBOTTOM, 8);
      return;
    }
    if (linha <= cadernos_.size()) {
      const std::size_t indice = linha - 1;
      const Json& caderno = cadernos_[indice];
      painel_resultados_->adicionar(ui::item_lista_clicavel(pai, regras::titulo_resultado_caderno(caderno),
                                                            regras::texto_de(caderno, "materia"),
                                                            [this, indice] {
                                                              const Json& escolhido = cadernos_[indice];
                                                              main_frame_.ir_para_caderno(
                                                                  regras::identificador(escolhido),
                                                                  regras::texto_de(escolhido, "nome"),
                                                                  regras::texto_de(escolhido, "professor"));
                                                            }),
                                    6);
      return;
    }
    linha -= cadernos_.size() + 1;
  }
  if (linha == 0) {
    painel_resultados_->adicionar_com(_titulo_secao(pai, "PÁGINAS"), wxTOP | wxBOTTOM, 8);
    return;
  }
  const std::size_t indice = linha - 1;
  const Json& pagina = paginas_[indice];
  // Search results know their notebook by identifier only: the page screen gets an empty
  // notebook name and teacher.
  painel_resultados_->adicionar(
      ui::item_lista_clicavel(pai, regras::titulo_resultado_pagina(pagina), regras::trecho_resultado(pagina),
                              [this, indice] {
                                const Json& escolhida = paginas_[indice];
                                main_frame_.ir_para_pagina(escolhida,
                                                           Identificador::de(escolhida, "cadernoId"), {}, {});
                              }),
      6);
}

}  // namespace lumaris
