/*
 * Lays out the form for a new notebook page and sends what was typed to the backend. The
 * constructor builds every widget once; after that, control comes from the radio buttons, the
 * photo button, the save button and the back button. Saving and photo reading each go through
 * their own ui::AcaoUnica: the request lambda works on captured copies, and the widgets are
 * touched in the completions. A photo's text only lands in the content field, so nothing is stored
 * until the page is saved. A successful save and the back button lead to the same notebook.
 */
#include "screens/tela_nova_pagina.h"

#include <wx/filedlg.h>

#include <filesystem>

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "imagem/preparar_foto.h"
#include "screens/elementos_tela.h"
#include "screens/regras_texto.h"
#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

// The photo's unit of work: everything from the file to the answer, on a worker thread.
Json processar(const std::filesystem::path& caminho) {
  // The prepared picture is what gets encoded, not the chosen file itself. Base64 is needed
  // because the request is JSON text, which cannot hold raw bytes.
  const std::string jpeg = imagem::preparar_foto(caminho);
  return api::post("ocr/extrair.php", Json{{"imagemBase64", imagem::base64(jpeg)}});
}

}  // namespace

TelaNovaPagina::TelaNovaPagina(wxWindow* pai, JanelaPrincipal& main_frame, const Identificador& caderno_id,
                               const std::string& caderno_nome, const std::string& professor)
    : wxPanel(pai),
      main_frame_(main_frame),
      caderno_id_(caderno_id),
      caderno_nome_(caderno_nome),
      professor_(professor) {
  SetBackgroundColour(ui::COR_FUNDO);
  _montar();
}

void TelaNovaPagina::_montar() {
  auto* raiz = new wxBoxSizer(wxVERTICAL);
  barra_voltar(this, raiz, "← Voltar",
               [this] { main_frame_.ir_para_caderno(caderno_id_, caderno_nome_, professor_); });
  raiz->Add(titulo_tela(this, "Nova página"), 0, wxLEFT | wxRIGHT | wxBOTTOM, 16);

  auto* corpo = new wxBoxSizer(wxVERTICAL);
  // Returns the label so that a caller can keep it; the date label needs this, as it is shown and
  // hidden later.
  auto rotulo = [&](const std::string& texto, int borda = 4) {
    auto* estatico = new wxStaticText(this, wxID_ANY, ui::wx(texto));
    corpo->Add(estatico, 0, wxBOTTOM, borda);
    return estatico;
  };

  rotulo("Título");
  campo_titulo_ = new wxTextCtrl(this, wxID_ANY);
  ui::definir_nome_acessivel(campo_titulo_, "Título");
  ui::altura_do_texto(campo_titulo_);
  corpo->Add(campo_titulo_, 0, wxEXPAND | wxBOTTOM, 14);

  rotulo("Tipo");
  auto* tipos = new wxBoxSizer(wxHORIZONTAL);
  // wxRB_GROUP opens the group and the next radio button joins it, so choosing one clears the
  // other.
  radio_nota_ =
      new wxRadioButton(this, wxID_ANY, ui::wx("Nota"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  radio_tarefa_ = new wxRadioButton(this, wxID_ANY, ui::wx("Tarefa"));
  // SetValue sends no event, so _atualizar_campo_data does not run here; the date label and field
  // are hidden by hand below to match this first choice.
  radio_nota_->SetValue(true);
  radio_nota_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { _atualizar_campo_data(); });
  radio_tarefa_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { _atualizar_campo_data(); });
  tipos->Add(radio_nota_, 0, wxRIGHT, 20);
  tipos->Add(radio_tarefa_, 0);
  corpo->Add(tipos, 0, wxBOTTOM, 10);

  rotulo_data_ = rotulo("Data de entrega (AAAA-MM-DD)");
  rotulo_data_->Hide();
  campo_data_ = new wxTextCtrl(this, wxID_ANY);
  ui::definir_nome_acessivel(campo_data_, "Data de entrega, formato ano-mês-dia");
  ui::altura_do_texto(campo_data_);
  campo_data_->Hide();
  corpo->Add(campo_data_, 0, wxEXPAND | wxBOTTOM, 14);

  rotulo("Conteúdo");
  corpo->Add(ui::botao_secundario(this, "📷 Dedur Areduri (escolher foto e extrair texto)",
                                  [this] { _escolher_foto(); }),
             0, wxEXPAND | wxBOTTOM, 6);
  // Hidden until it has something to say (ui::atualizar_status): empty, it would be a Tab
  // stop without a name.
  status_ocr_ = ui::texto_explicativo(this, "", 460);
  status_ocr_->Hide();
  corpo->Add(status_ocr_, 0, wxEXPAND | wxBOTTOM, 6);

  campo_conteudo_ =
      new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 200), wxTE_MULTILINE);
  ui::definir_nome_acessivel(campo_conteudo_, "Conteúdo");
  // Proportion 1 gives the content field the spare height, while the other rows keep their own.
  corpo->Add(campo_conteudo_, 1, wxEXPAND | wxBOTTOM, 16);

  corpo->Add(ui::botao_primario(this, "Salvar página", [this] { _salvar(); }), 0, wxEXPAND);

  raiz->Add(corpo, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
  SetSizer(raiz);
}

// Showing or hiding a window does not move its neighbours, hence the Layout call. A date already
// typed survives the switch: going from Tarefa to Nota and back brings it into view again.
void TelaNovaPagina::_atualizar_campo_data() {
  const bool tarefa = radio_tarefa_->GetValue();
  rotulo_data_->Show(tarefa);
  campo_data_->Show(tarefa);
  Layout();
}

void TelaNovaPagina::_salvar() {
  const std::string titulo = regras::aparar(ui::utf8(campo_titulo_->GetValue()));
  if (titulo.empty()) {
    // A false result leaves at once, without touching the field again.
    if (!ui::mostrar_erro(this, "Digite um título pra página.")) return;
    // Back where the title is typed, not on the button that was pressed.
    campo_titulo_->SetFocus();
    return;
  }
  const bool tarefa = radio_tarefa_->GetValue();
  // Built before the worker starts, because widgets may be read only on the UI thread; the request
  // lambda takes a copy. With Nota chosen, a date left in the hidden field is not sent:
  // "2030-05-10" in it still gives an empty dataEntrega.
  Json corpo = {{"cadernoId", caderno_id_.json()},
                {"titulo", titulo},
                {"conteudo", ui::utf8(campo_conteudo_->GetValue())},
                {"tipo", tarefa ? "tarefa" : "nota"},
                {"dataEntrega", tarefa ? regras::aparar(ui::utf8(campo_data_->GetValue())) : std::string()}};
  salvar_.executar(
      this, "Salvando página...", [corpo] { return api::post("paginas/criar.php", corpo); },
      [this](const Json&) {
        if (ui::mostrar_aviso(this, "Página salva!"))
          main_frame_.ir_para_caderno(caderno_id_, caderno_nome_, professor_);
      },
      [this](const std::string& mensagem) { ui::mostrar_erro(this, mensagem); });
}

// The image work is linked into the program, so image support is always there and the
// "install the library" box has no case to show.
void TelaNovaPagina::_escolher_foto() {
  // Asked before the file dialog opens, so nobody picks a photo that could not be read yet.
  if (leitura_foto_.em_andamento(this)) return;
  wxFileDialog dialogo(this, ui::wx("Escolha uma foto"), wxEmptyString, wxEmptyString,
                       ui::wx("Imagens (*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.png"),
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // ShowModal runs its own event loop, so this screen can be withdrawn while the dialog is open;
  // no read is started for it then.
  if (dialogo.ShowModal() != wxID_OK || ui::janela_retirada(this)) return;
  // The name as the file system spells it, whatever its encoding.
  const std::filesystem::path caminho(dialogo.GetPath().fn_str().data());

  const std::string lendo = "Lendo o texto da foto...";
  // The waiting text is set below only when the read was started. A refused start returns early
  // and leaves the status line as it was.
  if (!leitura_foto_.executar(
          this, lendo, [caminho] { return processar(caminho); },
          [this](const Json& resposta) {
            // An answer without "texto", or with a value that is not a string, counts as empty
            // text instead of making get throw.
            const auto it = resposta.find("texto");
            const std::string texto = it != resposta.end() && it->is_string() ? it->get<std::string>() : "";
            // Read now: what the student typed while the photo was read stays.
            const std::string atual = ui::utf8(campo_conteudo_->GetValue());
            // A field that is empty after regras::aparar is replaced, otherwise the photo's text
            // goes on a new line: "abc" and "def" become "abc\ndef".
            campo_conteudo_->SetValue(ui::wx(regras::aparar(atual).empty() ? texto : atual + "\n" + texto));
            _definir_status_ocr("");
          },
          [this](const std::string& mensagem) { _definir_status_ocr(mensagem); }))
    return;
  _definir_status_ocr(lendo);
}

void TelaNovaPagina::_definir_status_ocr(const std::string& texto) {
  ui::atualizar_status(status_ocr_, texto);
}

}  // namespace lumaris
