// The new-page form: type switch, validation, what is sent, and the way back.
#include <wx/filedlg.h>

#include <fstream>

#include "apoio_telas.h"
#include "imagem/preparar_foto.h"
#include "lumaris_teste/servidor_local.h"
#include "screens/tela_caderno.h"
#include "screens/tela_nova_pagina.h"

namespace lumaris::teste {
namespace {

// Opens the new-page form in the main window and works it as a student would, pressing buttons,
// filling fields and answering the dialogs that appear. The fixture's helpers act on painel_, so
// abrir must run before them and again once a save has left the form. Tests that need fixed
// answers call backend_roteirizado before signing in and then inspect the requests it recorded;
// the others use the server. Photo tests go from the file dialog to the status line, and from
// there to the content field or to an error text.
const std::string ROTULO_DATA = "Data de entrega, formato ano-mês-dia";
const std::string BOTAO_FOTO = "📷 Dedur Areduri (escolher foto e extrair texto)";

// What the file dialog was opened with.
struct DialogoVisto {
  std::string mensagem;
  std::string filtro;
  long estilo = 0;
  // Counts the dialogs answered, so a cancelled dialog can be told from one that never opened.
  int vezes = 0;
};

class TelaNovaPaginaTeste : public TelaTeste {
 protected:
  // The form is handed over through painel_ and not returned, because ASSERT_NE compiles only in a
  // function returning void.
  void abrir(const std::string& id = "c1", const std::string& nome = "Química",
             const std::string& professor = "Rui") {
    janela_->ir_para_nova_pagina(id, nome, professor);
    painel_ = tela<TelaNovaPagina>();
    ASSERT_NE(painel_, nullptr);
  }
  // Compares the whole label and gives nullptr when no radio button of the form carries it.
  wxRadioButton* radio(const std::string& texto) {
    for (auto* r : todos<wxRadioButton>(painel_))
      if (rotulo(r) == texto) return r;
    return nullptr;
  }
  // Writes the date even for a note, when its field is hidden. That lets a test prove that a
  // leftover date is not sent.
  void preencher(const std::string& titulo, bool tarefa, const std::string& data,
                 const std::string& conteudo) {
    campo(painel_, "Título")->SetValue(ui::wx(titulo));
    escolher(radio(tarefa ? "Tarefa" : "Nota"));
    campo(painel_, ROTULO_DATA)->SetValue(ui::wx(data));
    campo(painel_, "Conteúdo")->SetValue(ui::wx(conteudo));
  }
  // Saves and answers the "Página salva!" box; returns what the box said.
  CaixaVista salvar() {
    CaixaVista aviso;
    // The wait belongs inside the step: the box appears only while events run after the request is
    // answered, and wxTEST_DIALOG answers boxes only while its expression is running.
    auto passo = [&] {
      clicar(botao(painel_, "Salvar página"));
      esperar_ate([&] { return tela<TelaCaderno>() != nullptr; });
    };
    wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &aviso));
    return aviso;
  }

  // Presses the photo button and answers the file dialog with `caminho` (cancels when empty).
  void escolher_foto(const std::string& caminho, DialogoVisto* visto = nullptr) {
    auto responder = [&](wxFileDialog& dialogo) {
      if (visto) {
        visto->mensagem = ui::utf8(dialogo.GetMessage());
        visto->filtro = ui::utf8(dialogo.GetWildcard());
        visto->estilo = dialogo.GetWindowStyle();
        ++visto->vezes;
      }
      // Cancelling returns before any path is set, but after visto has been filled, so the caller
      // can still check how the dialog was opened.
      if (caminho.empty()) return static_cast<int>(wxID_CANCEL);
      // GTK's chooser takes the name only once it has loaded the folder, after a few events.
      dialogo.SetPath(ui::wx(caminho));
      esperar_ate([&] { return !dialogo.GetPath().empty(); });
      return static_cast<int>(wxID_OK);
    };
    wxTEST_DIALOG(clicar(botao(painel_, BOTAO_FOTO)), RespostaDialogo<wxFileDialog>(responder));
  }
  // The photo's status line: the one read-only field; its name follows its text.
  wxTextCtrl* campo_status() {
    return achar<wxTextCtrl>(painel_, [](wxTextCtrl& c) { return c.HasFlag(wxTE_READONLY); });
  }
  // Works while the field is hidden too; an empty string means there is no message.
  std::string status() { return ui::utf8(campo_status()->GetValue()); }
  std::string conteudo() { return ui::utf8(campo(painel_, "Conteúdo")->GetValue()); }
  // Waits for the extraction to end: the status leaves "Lendo o texto da foto...".
  bool esperar_extracao() {
    // Call it after escolher_foto, when the reading text is already in place; with any other
    // status the condition holds at once and nothing is waited for.
    return esperar_ate([&] { return status() != "Lendo o texto da foto..."; });
  }
  // A small real JPEG in the test's folder.
  std::string foto_pequena() {
    imagem::ImagemRgb pixels;
    pixels.largura = 40;
    pixels.altura = 30;
    // The picture is 40 × 30 pixels at 3 bytes each, 3600 bytes, and the buffer holds one more.
    // All of them are 200, which gives a plain light grey.
    pixels.pixels.assign(40 * 30 * 3 + 1, 200);
    const auto caminho = pasta_.caminho() / "quadro.jpg";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is handed out. Binary mode keeps the JPEG bytes from being altered as line
    // ends.
    std::ofstream(caminho, std::ios::binary) << imagem::codificar_jpeg(pixels);
    return caminho.string();
  }

  // Points at the form opened last and does not own it. Loops call abrir for each case so that it
  // never refers to a form already left by a save.
  TelaNovaPagina* painel_ = nullptr;
  PastaTemporaria pasta_;
};

TEST_F(TelaNovaPaginaTeste, MontagemEOrdemDoTeclado) {
  abrir();
  EXPECT_EQ(painel_->GetBackgroundColour(), ui::COR_FUNDO);
  std::vector<std::string> ordem;
  // Children come in creation order, which is also the default Tab order in wxWidgets. Static
  // texts are skipped because they take no focus. Hidden fields are still listed: the date, and
  // the status line as "campo " with nothing after it, since its name is empty.
  for (wxWindow* filho : painel_->GetChildren()) {
    if (dynamic_cast<wxStaticText*>(filho)) continue;
    auto* texto = dynamic_cast<wxTextCtrl*>(filho);
    ordem.push_back(texto ? "campo " + texto->GetName().utf8_string() : rotulo(filho));
  }
  EXPECT_EQ(ordem,
            (std::vector<std::string>{"← Voltar", "campo Título", "Nota", "Tarefa", "campo " + ROTULO_DATA,
                                      "📷 Dedur Areduri (escolher foto e extrair texto)", "campo ",
                                      "campo Conteúdo", "Salvar página"}));
  EXPECT_TRUE(radio("Nota")->GetValue());
  EXPECT_FALSE(campo(painel_, ROTULO_DATA)->IsShown());
  EXPECT_FALSE(texto_fixo(painel_, "Data de entrega (AAAA-MM-DD)")->IsShown());
  EXPECT_TRUE(campo(painel_, "Conteúdo")->IsMultiLine());
  // Empty, the status line is hidden: no Tab stop without a name.
  EXPECT_FALSE(campo_status()->IsShown());
  ASSERT_NE(texto_fixo(painel_, "Nova página"), nullptr);
  EXPECT_EQ(texto_fixo(painel_, "Nova página")->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel_, "← Voltar"));
}

TEST_F(TelaNovaPaginaTeste, TrocarOTipoMostraEEscondeAData) {
  abrir();
  auto* data = campo(painel_, ROTULO_DATA);
  auto* rotulo_data = texto_fixo(painel_, "Data de entrega (AAAA-MM-DD)");
  // Measured while the date is hidden, as the baseline for both moves: lower once Tarefa is
  // chosen, and exactly here again after returning to Nota.
  const int y_conteudo = campo(painel_, "Conteúdo")->GetPosition().y;

  escolher(radio("Tarefa"));
  EXPECT_TRUE(data->IsShown());
  EXPECT_TRUE(rotulo_data->IsShown());
  // The form was laid out again: the fields below moved down to make room.
  EXPECT_GT(campo(painel_, "Conteúdo")->GetPosition().y, y_conteudo);
  data->SetValue("2026-05-02");

  escolher(radio("Nota"));
  EXPECT_FALSE(data->IsShown());
  EXPECT_FALSE(rotulo_data->IsShown());
  EXPECT_EQ(campo(painel_, "Conteúdo")->GetPosition().y, y_conteudo);

  // The date typed before the detour through Nota is still there, so switching hides the field
  // without clearing it.
  escolher(radio("Tarefa"));
  EXPECT_EQ(ui::utf8(data->GetValue()), "2026-05-02");
}

TEST_F(TelaNovaPaginaTeste, OQueESalvo) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/criar.php", 200, Json::parse(R"({"sucesso":true})"));
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  struct Caso {
    const char* titulo;
    bool tarefa;
    const char* data;
    const char* conteudo;
    // Compared as text with dump(), so the order of the members counts as well as their values.
    // The title and the date lose their outer blanks, while the content keeps its own. A note
    // sends an empty date even when 2026-01-01 was typed, a task may go without one, and "  amanhã
    // " is sent as "amanhã" with no check of the format.
    const char* corpo;
  } casos[] = {
      {"  Resumo  ", false, "2026-01-01", "\n\n  texto  ",
       R"({"cadernoId":"c1","titulo":"Resumo","conteudo":"\n\n  texto  ","tipo":"nota","dataEntrega":""})"},
      {"Prova", true, "", "",
       R"({"cadernoId":"c1","titulo":"Prova","conteudo":"","tipo":"tarefa","dataEntrega":""})"},
      {"Trabalho", true, "  amanhã ", "ler",
       R"({"cadernoId":"c1","titulo":"Trabalho","conteudo":"ler","tipo":"tarefa","dataEntrega":"amanhã"})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.titulo);
    abrir();
    preencher(caso.titulo, caso.tarefa, caso.data, caso.conteudo);
    CaixaVista aviso = salvar();
    EXPECT_EQ(aviso.titulo, "Lumaris");
    EXPECT_EQ(aviso.mensagem, "Página salva!");
    ASSERT_NE(tela<TelaCaderno>(), nullptr);
    // Recorded requests pile up over the cases, so the last one belongs to the case just saved.
    EXPECT_EQ(backend.pedidos("paginas/criar.php").back().corpo.dump(), caso.corpo);
  }
}

TEST_F(TelaNovaPaginaTeste, SalvarNoServidorVoltaAoCadernoQueLista) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Geografia", "", "Rui");
  // The name and teacher given here must come back on the notebook screen after saving, because
  // the form carries them along with the id.
  abrir(id, "Geografia", "Rui");
  preencher("Relevo", true, "2026-06-01", "planaltos");
  salvar();
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_NE(texto_fixo(janela_->painel_atual(), "Geografia"), nullptr);
  EXPECT_NE(campo(janela_->painel_atual(), "Professor: Rui"), nullptr);
  ASSERT_TRUE(esperar_lista_carregada());
  // The page's button has two lines: the title, then the type and the due date.
  EXPECT_NE(botao(janela_->painel_atual(), "Relevo\nTarefa · entrega 2026-06-01"), nullptr);
}

TEST_F(TelaNovaPaginaTeste, TituloEmBrancoEFalhaMantemOFormulario) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/criar.php", 500,
                    Json::parse(R"({"sucesso":false,"erro":"Caderno não encontrado"})"));
  abrir();
  // Spaces and a tab alone count as no title.
  preencher("  \t ", true, "2026-01-01", "algo");

  CaixaVista erro;
  wxTEST_DIALOG(clicar(botao(painel_, "Salvar página")), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Digite um título pra página.");
  // Lets pending events run first, so that a request sent by mistake would have the chance to show
  // up in the check that follows.
  processar_eventos();
  EXPECT_TRUE(backend.pedidos("paginas/criar.php").empty());

  campo(painel_, "Título")->SetValue("Prova");
  // Must be cleared: the next step waits for a message that is not empty, and the text of the
  // first box would end that wait at once.
  erro = {};
  auto passo = [&] {
    clicar(botao(painel_, "Salvar página"));
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.mensagem, "Caderno não encontrado");
  // Comparing pointers shows that the same form stayed open, not a new one filled in again.
  EXPECT_EQ(tela<TelaNovaPagina>(), painel_);
  EXPECT_EQ(ui::utf8(campo(painel_, "Título")->GetValue()), "Prova");
  EXPECT_EQ(ui::utf8(campo(painel_, ROTULO_DATA)->GetValue()), "2026-01-01");
  EXPECT_EQ(ui::utf8(campo(painel_, "Conteúdo")->GetValue()), "algo");
  EXPECT_TRUE(radio("Tarefa")->GetValue());
}

TEST_F(TelaNovaPaginaTeste, FotoDoQuadroLidaPeloServidorVaiParaOConteudo) {
  // LUMARIS_FONTES gives the folder from which the sample photo is reached; without it the path
  // starts at the working directory. If the photo is not there the test is skipped, not failed.
  const char* fontes = std::getenv("LUMARIS_FONTES");
  const auto foto = std::filesystem::path(fontes ? fontes : ".") / ".." / "shared" / "amostras" /
                    "fotos-quadro" / "a_hist.jpg";
  if (!std::filesystem::exists(foto)) GTEST_SKIP() << "no sample photo at " << foto;
  entrar_com_conta_nova();
  abrir();
  campo(painel_, "Conteúdo")->SetValue("Minhas notas");

  DialogoVisto visto;
  escolher_foto(foto.string(), &visto);
  EXPECT_EQ(visto.mensagem, "Escolha uma foto");
  EXPECT_EQ(visto.filtro, "Imagens (*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.png");
  EXPECT_TRUE(visto.estilo & wxFD_OPEN);
  EXPECT_TRUE(visto.estilo & wxFD_FILE_MUST_EXIST);
  // Read straight after the dialog closes, so the message must be set by the button's own handler
  // and not by the arrival of the answer.
  EXPECT_EQ(status(), "Lendo o texto da foto...");
  // Shown while it says something, and heard by its text.
  EXPECT_TRUE(campo_status()->IsShown());
  EXPECT_EQ(ui::utf8(campo_status()->GetName()), "Lendo o texto da foto...");

  ASSERT_TRUE(esperar_extracao());
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(campo_status()->IsShown());
  const std::string texto = conteudo();
  // rfind with position 0 tests only the beginning: the notes already typed, one line feed, then
  // the recognised text.
  EXPECT_EQ(texto.rfind("Minhas notas\nRevolução Francesa", 0), 0u) << texto;
  EXPECT_NE(texto.find("Queda da Bastilha"), std::string::npos) << texto;
}

TEST_F(TelaNovaPaginaTeste, ComoOTextoReconhecidoEntraNoConteudo) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  struct Caso {
    const char* nome;
    const char* antes;
    Json resposta;
    // A field holding only blanks is replaced by the recognised text. Otherwise the old text stays
    // untouched and a line feed and the new text follow, even when nothing was recognised: "notas"
    // becomes "notas\n". A null or absent "texto" counts as empty.
    const char* depois;
  };
  const Caso casos[] = {
      {"empty field", "", Json{{"texto", "Lousa"}}, "Lousa"},
      {"blanks and line breaks", "  \n\t \n", Json{{"texto", "Lousa"}}, "Lousa"},
      {"text kept, line feed, then the new", "  minhas notas ", Json{{"texto", "Lousa\nlinha 2"}},
       "  minhas notas \nLousa\nlinha 2"},
      {"nothing recognised", "notas", Json{{"texto", ""}}, "notas\n"},
      {"null", "notas", Json{{"texto", nullptr}}, "notas\n"},
      {"absent", "", Json::object(), ""},
  };
  const std::string foto = foto_pequena();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    backend.responder("ocr/extrair.php", 200, caso.resposta);
    abrir();
    campo(painel_, "Conteúdo")->SetValue(ui::wx(caso.antes));
    escolher_foto(foto);
    ASSERT_TRUE(esperar_extracao());
    EXPECT_EQ(status(), "");
    EXPECT_EQ(conteudo(), caso.depois);
  }
  // What is sent: one member, the JPEG in standard Base64.
  const auto pedidos = backend.pedidos("ocr/extrair.php");
  // Guards the back() below, which is undefined on an empty list.
  ASSERT_FALSE(pedidos.empty());
  const Json& corpo = pedidos.back().corpo;
  ASSERT_EQ(corpo.size(), 1u);
  const std::string base64 = corpo.value("imagemBase64", "");
  EXPECT_EQ(base64.rfind("/9j/", 0), 0u) << base64.substr(0, 16);  // FF D8 FF: a JPEG
  // Only the standard alphabet and padding may occur, which rules out line breaks, the URL-safe
  // "-" and "_", and a "data:" prefix with its colon.
  EXPECT_EQ(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST_F(TelaNovaPaginaTeste, FalhasDaFotoFicamNaLinhaDeEstado) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("ocr/extrair.php", 503,
                    Json{{"sucesso", false}, {"erro", "O leitor de texto das fotos está ocupado agora."}});
  // The extension passes the dialog's filter but the content is plain text, so the refusal has to
  // come from reading the file. It happens before any request, hence the 0 in its case.
  const auto texto_como_jpg = pasta_.caminho() / "notas.jpg";
  std::ofstream(texto_como_jpg) << "isto não é uma foto\n";
  struct Caso {
    const char* nome;
    std::string arquivo;
    const char* status;
    std::size_t pedidos;  // requests sent
  };
  // The busy server must stay the last case: the cancel check after the loop uses the form it
  // leaves open and expects its message.
  const Caso casos[] = {
      {"text named .jpg", texto_como_jpg.string(), "O arquivo escolhido não é uma foto em JPEG ou PNG.", 0},
      {"server busy", foto_pequena(), "O leitor de texto das fotos está ocupado agora.", 1},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    abrir();
    campo(painel_, "Título")->SetValue("Aula");
    campo(painel_, "Conteúdo")->SetValue("notas");
    // Earlier cases have left requests in the record, so only the difference from this count
    // belongs to the current case.
    const auto antes = backend.pedidos("ocr/extrair.php").size();
    escolher_foto(caso.arquivo);
    ASSERT_TRUE(esperar_extracao());
    EXPECT_EQ(status(), caso.status);
    EXPECT_EQ(backend.pedidos("ocr/extrair.php").size() - antes, caso.pedidos);
    EXPECT_EQ(conteudo(), "notas");
    EXPECT_EQ(ui::utf8(campo(painel_, "Título")->GetValue()), "Aula");
  }

  // Cancelling the dialog leaves everything as it was, the failure's text included.
  const auto antes = backend.pedidos().size();
  DialogoVisto visto;
  escolher_foto("", &visto);
  processar_eventos();
  EXPECT_EQ(visto.vezes, 1);
  EXPECT_EQ(status(), "O leitor de texto das fotos está ocupado agora.");
  EXPECT_EQ(conteudo(), "notas");
  EXPECT_EQ(backend.pedidos().size(), antes);
}

}  // namespace
}  // namespace lumaris::teste
