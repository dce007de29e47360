#include "screens/tela_caderno.h"

#include <wx/wrapsizer.h>

#include <utility>

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "screens/arquivo_pdf.h"
#include "screens/elementos_tela.h"
#include "screens/lista_virtual.h"
#include "ui/ui_helpers.h"

namespace lumaris {

TelaCaderno::TelaCaderno(wxWindow* pai, JanelaPrincipal& main_frame, const Identificador& caderno_id,
                         const std::string& nome, const std::string& professor)
    : wxPanel(pai), main_frame_(main_frame), caderno_id_(caderno_id), nome_(nome), professor_(professor) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
  _carregar_paginas();
}

void TelaCaderno::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  barra_voltar(this, raiz, "← Mochila", [this] { main_frame_.ir_para_dashboard(); });

  raiz->Add(titulo_tela(this, nome_), 0, wxLEFT | wxRIGHT, 16);
  if (!professor_.empty()) {
    raiz->Add(ui::texto_explicativo(this, "Professor: " + professor_, 400), 0,
              wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 16);
  }

  // Five buttons do not fit in one row of the 480-pixel window; a wrapping row keeps their
  // order and keeps every one of them, "Excluir" above all, visible when it has the focus.
  auto* acoes = new wxWrapSizer(wxHORIZONTAL);
  acoes->Add(ui::botao_secundario(this, "Resumo IA", [this] { _abrir_resumo_ia(); }), 0, wxRIGHT, 6);
  acoes->Add(ui::botao_secundario(
                 this, "Email", [this] { main_frame_.ir_para_enviar_email(caderno_id_, nome_, professor_); }),
             0, wxRIGHT, 6);
  acoes->Add(ui::botao_secundario(this, "Exportar PDF", [this] { _exportar_pdf(); }), 0, wxRIGHT, 6);
  acoes->Add(ui::botao_secundario(this, "Compartilhar", [this] { _abrir_compartilhar(); }), 0, wxRIGHT, 6);
  acoes->Add(ui::botao_secundario(this, "Excluir", [this] { _excluir_caderno(); }), 0);
  raiz->Add(acoes, 0, wxALL, 16);

  painel_lista_ = new ListaVirtual(this);
  raiz->Add(painel_lista_, 1, wxEXPAND | wxLEFT | wxRIGHT, 16);

  raiz->Add(ui::botao_primario(this, "+ Nova página", [this] { _abrir_nova_pagina(); }), 0, wxEXPAND | wxALL,
            16);
  SetSizer(raiz);
}

void TelaCaderno::_carregar_paginas() {
  painel_lista_->mostrar_carregando();
  ui::executar_em_segundo_plano(
      this,
      [id = caderno_id_] {
        return api::get("paginas/listar.php", {{"cadernoId", id.texto()}});
      },
      [this](const Json& resultado) { _ao_carregar_sucesso(resultado); },
      [this](const std::string& mensagem) {
        painel_lista_->mostrar_falha(mensagem, [this] { _carregar_paginas(); });
      });
}

void TelaCaderno::_ao_carregar_sucesso(const Json& resultado) {
  paginas_ = regras::lista_de(resultado, "paginas");
  _renderizar_lista();
}

void TelaCaderno::_renderizar_lista() {
  Freeze();
  painel_lista_->limpar();
  if (paginas_.empty()) {
    painel_lista_->mostrar_vazio(
        "Esse caderno ainda não tem páginas. Toque em \"+ Nova página\" pra começar.");
  }
  Json foco = std::exchange(foco_pagina_id_, nullptr);
  // The task that gets the focus back is made at once, wherever it is in a long list.
  std::size_t indice_foco = ListaVirtual::NENHUMA;
  for (std::size_t i = 0; !foco.is_null() && i < paginas_.size(); ++i) {
    if (paginas_[i].is_object() && paginas_[i].value("id", Json()) == foco) {
      indice_foco = i;
      break;
    }
  }
  painel_lista_->construir_aos_poucos(
      paginas_.size(), [this, foco = std::move(foco)](std::size_t i) { _adicionar_pagina(i, foco); },
      indice_foco);
  Thaw();
}

// The handlers keep the page's place in paginas_, not a copy of it: the list is emptied, and
// its handlers with it, whenever paginas_ is replaced.
void TelaCaderno::_adicionar_pagina(std::size_t indice, const Json& foco_id) {
  const Json& pagina = paginas_[indice];
  wxWindow* pai = painel_lista_->pai_da_proxima_entrada();
  // A task's check box above its button: side by side, the long check-box label left the
  // button a sliver of the 480-pixel window.
  auto* linha = new wxBoxSizer(wxVERTICAL);
  if (regras::eh_tarefa(pagina)) {
    auto* checkbox = ui::caixa_de_lista(pai, regras::rotulo_concluir(pagina));
    checkbox->SetValue(regras::esta_concluida(pagina));
    checkbox->Bind(wxEVT_CHECKBOX, [this, indice, checkbox](wxCommandEvent&) {
      _marcar_concluida(paginas_[indice], checkbox);
    });
    linha->Add(checkbox, 0, wxEXPAND | wxBOTTOM, 4);
    if (!foco_id.is_null() && pagina.value("id", Json()) == foco_id) painel_lista_->focar(checkbox);
  }
  auto* botao = ui::item_lista_clicavel(
      pai, regras::texto_de(pagina, "titulo"), regras::subtitulo_pagina(pagina),
      [this, indice] { main_frame_.ir_para_pagina(paginas_[indice], caderno_id_, nome_, professor_); });
  linha->Add(botao, 1, wxEXPAND);
  painel_lista_->adicionar(linha);
}

void TelaCaderno::_marcar_concluida(const Json& pagina, wxCheckBox* checkbox) {
  const bool concluida = checkbox->GetValue();
  Json corpo = {{"paginaId", pagina.is_object() && pagina.contains("id") ? pagina["id"] : Json()},
                {"concluida", concluida}};
  // This task's mark still on its way: the press sends nothing, so the box goes back to what
  // was sent. Other tasks may be marked meanwhile.
  const std::string tarefa = corpo["paginaId"].dump();
  if (marcar_.em_andamento(this, tarefa)) {
    checkbox->SetValue(!concluida);
    return;
  }
  // A reload may destroy this check box before a failure comes back; the list's generation tells
  // whether it still exists, without a weak reference crossing to the worker thread.
  const unsigned geracao = painel_lista_->geracao();
  marcar_.executar(
      this, "Salvando tarefa...", [corpo] { return api::post("paginas/concluir.php", corpo); },
      [this, checkbox, geracao, id = corpo["paginaId"]](const Json&) {
        // The reload destroys the focused check box; its successor takes the focus back, so a
        // screen-reader user stays on the task instead of being left nowhere.
        if (painel_lista_->geracao() == geracao && wxWindow::FindFocus() == checkbox) foco_pagina_id_ = id;
        _carregar_paginas();
      },
      [this, checkbox, geracao, concluida](const std::string& mensagem) {
        if (ui::mostrar_erro(this, mensagem) && painel_lista_->geracao() == geracao)
          checkbox->SetValue(!concluida);
      },
      tarefa);
}

void TelaCaderno::_abrir_nova_pagina() { main_frame_.ir_para_nova_pagina(caderno_id_, nome_, professor_); }

// The share screen gets no teacher; its ways back rebuild this screen without one.
void TelaCaderno::_abrir_compartilhar() { main_frame_.ir_para_compartilhar(caderno_id_, nome_); }

void TelaCaderno::_abrir_resumo_ia() {
  // The dialog is modal, but a press already queued behind the first one would open a second.
  if (resumo_.em_andamento(this)) return;
  resumo_.comecar("Gerando resumo...");
  wxDialog dialogo(this, wxID_ANY, ui::wx("Resumo com IA"), wxDefaultPosition, wxSize(420, 380));
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  auto* painel = new wxPanel(&dialogo);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* campo_resumo = new wxTextCtrl(painel, wxID_ANY, ui::wx("Gerando resumo..."), wxDefaultPosition,
                                      wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
  ui::definir_nome_acessivel(campo_resumo, "Resumo com IA");
  sizer->Add(campo_resumo, 1, wxEXPAND | wxALL, 10);
  auto* botao_fechar = new wxButton(painel, wxID_CLOSE, ui::wx("Fechar"));
  botao_fechar->Bind(wxEVT_BUTTON, [&dialogo](wxCommandEvent&) { dialogo.EndModal(wxID_CLOSE); });
  // Escape presses "Fechar": without a Cancel or OK button wx would let it do nothing.
  dialogo.SetEscapeId(wxID_CLOSE);
  sizer->Add(botao_fechar, 0, wxALIGN_RIGHT | wxALL, 10);
  painel->SetSizer(sizer);
  raiz->Add(painel, 1, wxEXPAND);
  dialogo.SetSizer(raiz);
  dialogo.Layout();

  // The dialog is the completions' window: once it is closed (and destroyed on return), a late
  // answer has nothing to fill and is dropped.
  auto mostrar = [campo_resumo](const std::string& texto) {
    campo_resumo->SetValue(ui::wx(texto));
    ui::anunciar(campo_resumo, texto);
  };
  ui::executar_em_segundo_plano(
      &dialogo,
      [id = caderno_id_] {
        return api::get("resumo/ia.php", {{"cadernoId", id.texto()}});
      },
      [mostrar](const Json& resultado) { mostrar(regras::texto_de(resultado, "resumo")); }, mostrar);
  dialogo.ShowModal();
  resumo_.terminar();
}

void TelaCaderno::_exportar_pdf() {
  exportar_.executar(
      this, "Exportando PDF...",
      [id = caderno_id_, nome = nome_] {
        const auto conteudo = api::get_binario("exportar/pdf.php", {{"cadernoId", id.texto()}});
        const auto pasta = exportacao::pasta_exportacao(exportacao::pasta_pessoal());
        return exportacao::gravar_sem_sobrescrever(pasta, exportacao::nome_arquivo_pdf(nome), conteudo)
            .string();
      },
      [this](const std::string& caminho) { ui::mostrar_aviso(this, "PDF salvo em:\n" + caminho); },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

void TelaCaderno::_excluir_caderno() {
  if (excluir_.em_andamento(this)) return;
  if (!ui::confirmar(this, "Excluir caderno", regras::pergunta_excluir_caderno(nome_))) return;
  excluir_.executar(
      this, "Excluindo caderno...",
      [corpo = Json{{"cadernoId", caderno_id_.json()}}] { return api::post("cadernos/excluir.php", corpo); },
      [this](const Json&) {
        if (ui::mostrar_aviso(this, "Caderno excluído.")) main_frame_.ir_para_dashboard();
      },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

}  // namespace lumaris
