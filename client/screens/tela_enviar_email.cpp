/*
 * Lets the student pick a ready-made message, edit it and send it. The form is built empty, then a
 * background load fetches the settings and the notebook's overdue tasks, from which the messages
 * are made. modelos_ and the choice's entries share one order, so the selected index leads to the
 * message. Sending reads the fields, not the chosen message, so edits count. Without a notebook,
 * the overdue tasks are not requested and the back button leads to the home screen.
 */
#include "screens/tela_enviar_email.h"

#include <utility>

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "identity/auth_manager.h"
#include "screens/elementos_tela.h"
#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

constexpr int kAlturaMensagem = 260;

// What the load brings back: the settings record and the overdue tasks, each empty on failure.
struct Dados {
  Json configuracoes = Json::object();
  Json tarefas = Json::array();
};

}  // namespace

// The members are set before the body runs because the load copies caderno_id_, and its completion
// uses the teacher and the notebook name to build the messages.
TelaEnviarEmail::TelaEnviarEmail(wxWindow* pai, JanelaPrincipal& main_frame, const Identificador& caderno_id,
                                 const std::string& caderno_nome, const std::string& professor)
    : wxPanel(pai),
      main_frame_(main_frame),
      caderno_id_(caderno_id),
      caderno_nome_(caderno_nome),
      professor_(professor) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
  _carregar_dados_e_montar_modelos();
}

void TelaEnviarEmail::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  barra_voltar(this, raiz, "← Voltar", [this] { _voltar(); });
  raiz->Add(titulo_tela(this, "Enviar email"), 0, wxLEFT | wxRIGHT | wxBOTTOM, 16);

  auto* corpo = new wxBoxSizer(wxVERTICAL);
  // Adds a label and a field named after it, and returns the field. The message alone gets
  // proportion 1, so it takes the spare height; the other fields keep theirs.
  auto campo = [&](const std::string& rotulo, long estilo, wxSize tamanho, int proporcao, int borda) {
    corpo->Add(texto_estatico(this, rotulo), 0, wxBOTTOM, 4);
    auto* controle = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, tamanho, estilo);
    ui::definir_nome_acessivel(controle, rotulo);
    ui::altura_do_texto(controle);
    corpo->Add(controle, proporcao, wxEXPAND | wxBOTTOM, borda);
    return controle;
  };
  corpo->Add(texto_estatico(this, "Modelo de mensagem"), 0, wxBOTTOM, 4);
  combo_modelo_ = new wxChoice(this, wxID_ANY);
  // On GTK the focus lands on the choice's inner toggle button; it is named too.
  ui::definir_nome_acessivel(combo_modelo_, "Modelo de mensagem");
  combo_modelo_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    // The selection is -1 when nothing is chosen, so the sign is tested before the cast to an
    // unsigned type. Until the load ends modelos_ is empty, and the size test rejects every index.
    const int escolhido = combo_modelo_->GetSelection();
    if (escolhido >= 0 && static_cast<std::size_t>(escolhido) < modelos_.size())
      _aplicar_modelo(modelos_[static_cast<std::size_t>(escolhido)]);
  });
  corpo->Add(combo_modelo_, 0, wxEXPAND | wxBOTTOM, 12);
  campo_destinatario_ = campo("Email do professor", 0, wxDefaultSize, 0, 12);
  campo_assunto_ = campo("Assunto", 0, wxDefaultSize, 0, 12);
  campo_mensagem_ = campo("Mensagem", wxTE_MULTILINE, wxSize(-1, kAlturaMensagem), 1, 14);
  // Set after the helper has adjusted the control, so this minimum height is the one that holds.
  campo_mensagem_->SetMinSize(wxSize(-1, kAlturaMensagem));
  corpo->Add(ui::botao_primario(this, "Enviar", [this] { _enviar(); }), 0, wxEXPAND);

  raiz->Add(corpo, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
  SetSizer(raiz);
}

void TelaEnviarEmail::_voltar() {
  // An empty id means the screen was opened without a notebook. Otherwise the teacher is handed
  // back too, so that the notebook screen still has it on return.
  if (caderno_id_.vazio()) {
    main_frame_.ir_para_dashboard();
  } else {
    main_frame_.ir_para_caderno(caderno_id_, caderno_nome_, professor_);
  }
}

void TelaEnviarEmail::_carregar_dados_e_montar_modelos() {
  // Read before the background work starts. Both completions use it as the fallback name, so the
  // messages can be built even when the settings did not arrive.
  const std::string nome_padrao = regras::nome_aluno_padrao(auth.nome());
  ui::executar_em_segundo_plano(
      this,
      [caderno_id = caderno_id_] {
        Dados dados;
        // Each half is worth having alone: a failure of one leaves the other.
        try {
          auto resposta = api::get("conta/configuracoes.php");
          if (resposta.contains("configuracoes") && resposta["configuracoes"].is_object())
            dados.configuracoes = resposta["configuracoes"];
        } catch (const std::exception&) {
        }
        // Without a notebook there is nothing to ask for, and the task list stays an empty array.
        if (!caderno_id.vazio()) {
          try {
            dados.tarefas = regras::lista_de(
                api::get("paginas/atrasadas.php", {{"cadernoId", caderno_id.texto()}}), "tarefas");
          } catch (const std::exception&) {
          }
        }
        return dados;
      },
      [this, nome_padrao](const Dados& dados) {
        const std::string destinatario = regras::texto_de(dados.configuracoes, "emailProfessorPadrao");
        // An empty default leaves the recipient field alone instead of blanking what may already
        // be typed there.
        if (!destinatario.empty()) campo_destinatario_->ChangeValue(ui::wx(destinatario));
        const std::string nome = regras::texto_de(dados.configuracoes, "nomeAluno");
        // The name saved in the settings wins; nome_padrao is used when that one is empty.
        _montar_modelos(nome.empty() ? nome_padrao : nome, dados.tarefas);
      },
      [this, nome_padrao](const std::string&) { _montar_modelos(nome_padrao, Json::array()); });
}

void TelaEnviarEmail::_montar_modelos(const std::string& aluno_nome, const Json& tarefas_atrasadas) {
  // The list is replaced before the choice is refilled, so an index picked there refers to the new
  // messages. It must hold at least one message, because front() is used below.
  modelos_ = regras::modelos_email(professor_, caderno_nome_, aluno_nome, tarefas_atrasadas);
  wxArrayString rotulos;
  for (const auto& modelo : modelos_) rotulos.Add(ui::wx(modelo.rotulo));
  combo_modelo_->Set(rotulos);
  // SetSelection() sends no choice event, so _aplicar_modelo() does not run. The first message is
  // therefore written directly below, without the question about replacing text.
  combo_modelo_->SetSelection(0);
  // Set() may rebuild the native entries; the inner button keeps its name only if given again.
  ui::definir_nome_acessivel(combo_modelo_, "Modelo de mensagem");
  campo_assunto_->ChangeValue(ui::wx(modelos_.front().assunto));
  campo_mensagem_->ChangeValue(ui::wx(modelos_.front().corpo));
}

// Only the message field decides whether to ask, and it does not matter whether its text was typed
// or came from a template. Right after the load it holds the first message, so picking the second
// one already asks; with only blanks in it, the switch happens at once.
void TelaEnviarEmail::_aplicar_modelo(const regras::ModeloEmail& modelo) {
  const bool em_branco = regras::aparar(ui::utf8(campo_mensagem_->GetValue())).empty();
  if (!em_branco && !ui::confirmar(this, "Trocar modelo", "Substituir o texto atual pelo modelo escolhido?"))
    return;
  campo_assunto_->ChangeValue(ui::wx(modelo.assunto));
  campo_mensagem_->ChangeValue(ui::wx(modelo.corpo));
}

void TelaEnviarEmail::_enviar() {
  const std::string destinatario = regras::aparar(ui::utf8(campo_destinatario_->GetValue()));
  const std::string assunto = regras::aparar(ui::utf8(campo_assunto_->GetValue()));
  const std::string mensagem = regras::aparar(ui::utf8(campo_mensagem_->GetValue()));
  // The values are already trimmed, so a field holding just spaces counts as empty.
  if (destinatario.empty() || assunto.empty() || mensagem.empty()) {
    ui::mostrar_erro(this, "Preencha destinatário, assunto e mensagem.");
    return;
  }
  // The work gets its own copy of the three texts, so editing the form meanwhile does not change
  // what is sent. Neither outcome clears the fields: after a failure the message is still there to
  // send again.
  enviar_.executar(
      this, "Enviando e-mail...",
      [corpo = Json{{"destinatario", destinatario}, {"assunto", assunto}, {"mensagem", mensagem}}] {
        return api::post("email/enviar.php", corpo);
      },
      [this](const Json&) { ui::mostrar_aviso(this, "E-mail enviado!"); },
      [this](const std::string& mensagem_erro) { ui::mostrar_erro(this, mensagem_erro); });
}

}  // namespace lumaris
