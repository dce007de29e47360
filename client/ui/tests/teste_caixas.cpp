// The message boxes, answered through the test hook; and how a test answers its own dialogs.
#include <gtest/gtest.h>

#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris::ui {
namespace {

using teste::CaixaVista;
using teste::RespostaCaixa;

class Caixas : public testing::Test {
 protected:
  void SetUp() override { janela_ = new wxFrame(nullptr, wxID_ANY, "caixas"); }
  void TearDown() override { janela_->Destroy(); }
  wxFrame* janela_ = nullptr;
};

TEST_F(Caixas, ErroEAvisoTextoTituloEstilo) {
  // wx parents a box only to a window that is on screen.
  janela_->Show();
  CaixaVista erro;
  CaixaVista aviso;
  wxTEST_DIALOG(mostrar_erro(janela_, "Não deu:\n\nsem conexão"), RespostaCaixa(wxID_OK, &erro));
  wxTEST_DIALOG(mostrar_aviso(janela_, "Página salva ✓"), RespostaCaixa(wxID_OK, &aviso));

  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Não deu:\n\nsem conexão");
  EXPECT_EQ(erro.estilo & (wxOK | wxCANCEL | wxYES_NO), wxOK);
  EXPECT_EQ(erro.estilo & wxICON_MASK, wxICON_ERROR);
  EXPECT_EQ(erro.pai, janela_);
  EXPECT_EQ(erro.botoes, std::vector<std::string>{"OK"});

  EXPECT_EQ(aviso.titulo, "Lumaris");
  EXPECT_EQ(aviso.mensagem, "Página salva ✓");
  EXPECT_EQ(aviso.estilo & (wxOK | wxCANCEL | wxYES_NO), wxOK);
  EXPECT_EQ(aviso.estilo & wxICON_MASK, wxICON_INFORMATION);
  EXPECT_EQ(aviso.pai, janela_);
  EXPECT_EQ(aviso.botoes, std::vector<std::string>{"OK"});
}

TEST_F(Caixas, ConfirmarSoComSim) {
  const std::vector<std::pair<int, bool>> casos = {{wxID_YES, true}, {wxID_NO, false}, {wxID_CANCEL, false}};
  for (const auto& [resposta, esperado] : casos) {
    SCOPED_TRACE(resposta);
    CaixaVista vista;
    bool resultado = !esperado;
    wxTEST_DIALOG(resultado = confirmar(janela_, "Excluir caderno", "Excluir “Física”?"),
                  RespostaCaixa(resposta, &vista));
    EXPECT_EQ(resultado, esperado);
    EXPECT_EQ(vista.titulo, "Excluir caderno");
    EXPECT_EQ(vista.mensagem, "Excluir “Física”?");
    EXPECT_EQ(vista.estilo & (wxOK | wxCANCEL | wxYES_NO), wxYES_NO);
    EXPECT_EQ(vista.estilo & wxICON_MASK, wxICON_QUESTION);
    // A question that destroys something: Portuguese answers, and No is what Enter gives.
    EXPECT_EQ(vista.botoes, (std::vector<std::string>{"Sim", "Não"}));
    EXPECT_TRUE(vista.estilo & wxNO_DEFAULT);
  }
}

TEST_F(Caixas, CaixaInesperadaFalhaSemTravar) {
  EXPECT_THROW(mostrar_erro(janela_, "ninguém esperava"), teste::FalhaWx);
  // An answer the box has no button for is a mistake of the test itself.
  EXPECT_THROW(wxTEST_DIALOG(mostrar_aviso(janela_, "uma"), RespostaCaixa(wxID_YES)), teste::FalhaWx);
  EXPECT_THROW(wxTEST_DIALOG(confirmar(janela_, "T", "M"), RespostaCaixa(wxID_OK)), teste::FalhaWx);
  EXPECT_THROW(wxTEST_DIALOG(static_cast<void>(0), RespostaCaixa(wxID_OK)), teste::FalhaWx);
}

// A screen's own dialog: the test fills its fields and confirms it.
class DialogoEmail : public wxDialog {
 public:
  explicit DialogoEmail(wxWindow* pai) : wxDialog(pai, wxID_ANY, wx("Modelo")) {
    campo_assunto = new wxTextCtrl(this, wxID_ANY);
    campo_corpo =
        new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
  }
  wxTextCtrl* campo_assunto;
  wxTextCtrl* campo_corpo;
};

TEST_F(Caixas, DialogoProprioPreenchidoPeloTeste) {
  DialogoEmail dialogo(janela_);
  int resposta = 0;
  wxTEST_DIALOG(resposta = dialogo.ShowModal(), teste::RespostaDialogo<DialogoEmail>([](DialogoEmail& d) {
                  teste::escrever(d.campo_assunto, "Dúvida");
                  teste::escrever(d.campo_corpo, "Olá, professora");
                  return wxID_OK;
                }));
  EXPECT_EQ(resposta, wxID_OK);
  EXPECT_EQ(utf8(dialogo.campo_assunto->GetValue()), "Dúvida");
  EXPECT_EQ(utf8(dialogo.campo_corpo->GetValue()), "Olá, professora");
}

}  // namespace
}  // namespace lumaris::ui
