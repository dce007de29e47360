// The main window: its look, and mostrar_tela's success and failure paths with small screens.
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include "app/main_frame.h"
#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris {

// Outside the anonymous namespace and exported (the test program is linked with its symbols
// exported), so that its name shows in a printed stack; it has returned by the time the failure
// is caught, so only the stack of the throw can name it.
[[gnu::noinline]] void lancar_de_uma_funcao_de_teste(const std::string& mensagem);

namespace {

using teste::CaixaVista;
using teste::RespostaCaixa;

class ErroDeTeste : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A screen like the real ones: a title that takes no focus, then a back button and a field.
class TelaTeste : public wxPanel {
 public:
  TelaTeste(wxWindow* pai, JanelaPrincipal& main_frame, std::string nome_tela)
      : wxPanel(pai), nome(std::move(nome_tela)), main_frame_(main_frame) {
    SetBackgroundColour(ui::COR_FUNDO);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, ui::wx("Título de " + nome)));
    botao = ui::botao_secundario(this, "← Mochila", [this] { ao_voltar(); });
    sizer->Add(botao, 0, wxALL, 12);
    campo = new wxTextCtrl(this, wxID_ANY);
    sizer->Add(campo, 0, wxEXPAND);
    SetSizer(sizer);
  }

  std::string nome;
  wxButton* botao;
  wxTextCtrl* campo;
  int voltas = 0;

 private:
  // Navigates away and then still touches this screen, as a handler on the stack may.
  void ao_voltar() {
    main_frame_.mostrar_tela<TelaTeste>(std::string("seguinte de " + nome));
    ++voltas;
    campo->SetValue(ui::wx("ainda aqui"));
  }

  JanelaPrincipal& main_frame_;
};

class TelaQueFalha : public wxPanel {
 public:
  TelaQueFalha(wxWindow* pai, JanelaPrincipal&) : wxPanel(pai) {
    new wxButton(this, wxID_ANY, "meio feita");
    lancar_de_uma_funcao_de_teste("O banco de dados está fora do ar");
  }
};

class Janela : public testing::Test {
 protected:
  void SetUp() override { janela_ = new JanelaPrincipal(); }
  void TearDown() override {
    janela_->Destroy();
    teste::processar_eventos();
  }
  void mostrar() {
    janela_->Show();
    ASSERT_TRUE(teste::esperar_ate([&] { return janela_->IsShownOnScreen(); }));
  }
  TelaTeste* atual() { return dynamic_cast<TelaTeste*>(janela_->painel_atual()); }
  bool preenche() { return atual() && atual()->GetSize() == janela_->GetClientSize(); }
  bool foco_em(wxWindow* controle) {
    return teste::esperar_ate([&] { return wxWindow::FindFocus() == controle; }, std::chrono::seconds(5));
  }

  JanelaPrincipal* janela_ = nullptr;
};

TEST_F(Janela, NasceOcultaVaziaComTituloTamanhoECor) {
  EXPECT_EQ(ui::utf8(janela_->GetTitle()), "Lumaris");
  EXPECT_EQ(janela_->GetSize(), wxSize(480, 720));
  EXPECT_EQ(janela_->GetBackgroundColour(), ui::COR_FUNDO);
  EXPECT_EQ(janela_->GetSizer(), nullptr);
  EXPECT_EQ(janela_->GetParent(), nullptr);
  EXPECT_FALSE(janela_->IsShown());
  EXPECT_EQ(janela_->painel_atual(), nullptr);
  EXPECT_TRUE(janela_->GetChildren().empty());
  const wxRect tela = wxGetClientDisplayRect();
  EXPECT_EQ(janela_->GetRect().GetLeft(), tela.GetLeft() + (tela.GetWidth() - 480) / 2);
  EXPECT_EQ(janela_->GetRect().GetTop(), tela.GetTop() + (tela.GetHeight() - 720) / 2);
}

TEST_F(Janela, TrocaDeTelaPreencheFocaEDestroiAAnterior) {
  mostrar();
  janela_->mostrar_tela<TelaTeste>(std::string("A"));
  TelaTeste* a = atual();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nome, "A");
  EXPECT_EQ(a->GetParent(), janela_);
  EXPECT_TRUE(preenche());
  EXPECT_TRUE(foco_em(a->botao));

  janela_->SetClientSize(600, 800);
  EXPECT_TRUE(teste::esperar_ate([&] { return janela_->GetClientSize() == wxSize(600, 800) && preenche(); }));

  janela_->mostrar_tela<TelaTeste>(std::string("B"));
  wxWeakRef<wxWindow> anterior(a);
  TelaTeste* b = atual();
  ASSERT_NE(b, a);
  EXPECT_EQ(b->nome, "B");
  EXPECT_TRUE(preenche());
  EXPECT_FALSE(a->IsShown());
  EXPECT_FALSE(a->IsEnabled());
  EXPECT_TRUE(foco_em(b->botao));
  EXPECT_TRUE(teste::esperar_ate([&] { return !anterior; }));
  EXPECT_EQ(janela_->GetChildren().size(), 1u);
}

TEST_F(Janela, TelaSaiPeloProprioBotaoEContinuaUsavelAteOLaco) {
  mostrar();
  janela_->mostrar_tela<TelaTeste>(std::string("A"));
  TelaTeste* a = atual();
  wxWeakRef<wxWindow> anterior(a);

  teste::clicar(a->botao);
  // The handler ran to its end on the replaced screen, which is still in memory until idle.
  ASSERT_TRUE(anterior);
  EXPECT_EQ(a->voltas, 1);
  EXPECT_EQ(ui::utf8(a->campo->GetValue()), "ainda aqui");
  EXPECT_FALSE(a->IsShown());
  EXPECT_FALSE(a->IsEnabled());
  EXPECT_TRUE(janela_->aposentada(a));
  ASSERT_EQ(atual()->nome, "seguinte de A");

  // Two children now; the current one must still follow the window's size.
  janela_->SetClientSize(520, 640);
  wxSizeEvent tamanho(janela_->GetSize(), janela_->GetId());
  janela_->HandleWindowEvent(tamanho);
  EXPECT_TRUE(preenche());

  EXPECT_TRUE(teste::esperar_ate([&] { return !anterior && preenche(); }));
  EXPECT_TRUE(foco_em(atual()->botao));
}

TEST_F(Janela, FalhaAoMontarMantemATelaAnterior) {
  struct Caso {
    const char* nome;
    JanelaPrincipal::FabricaTela fabrica;
    std::string mensagem;
    std::string tipo;
    std::string lancada_em;  // a function on the stack of the throw only, when there is one
  };
  const std::vector<Caso> casos = {
      {"construtor", [](wxWindow* pai, JanelaPrincipal& j) -> wxWindow* { return new TelaQueFalha(pai, j); },
       "O banco de dados está fora do ar", "lumaris::(anonymous namespace)::ErroDeTeste",
       "lancar_de_uma_funcao_de_teste"},
      {"restos na janela",
       [](wxWindow* pai, JanelaPrincipal&) -> wxWindow* {
         new wxPanel(pai);
         throw std::runtime_error("");
       },
       "", "std::runtime_error", ""},
      {"falha sem mensagem própria", [](wxWindow*, JanelaPrincipal&) -> wxWindow* { throw 404; },
       "Erro inesperado (int)", "int", ""},
  };
  mostrar();
  janela_->mostrar_tela<TelaTeste>(std::string("A"));
  TelaTeste* a = atual();
  ASSERT_TRUE(foco_em(a->botao));

  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    CaixaVista caixa;
    testing::internal::CaptureStderr();
    wxTEST_DIALOG(janela_->mostrar_tela(caso.fabrica), RespostaCaixa(wxID_OK, &caixa));
    const std::string relatorio = testing::internal::GetCapturedStderr();

    EXPECT_EQ(caixa.titulo, "Ops");
    EXPECT_EQ(caixa.mensagem, "Não consegui abrir essa tela por causa de um erro:\n\n" + caso.mensagem +
                                  "\n\nSe estiver rodando pelo terminal, o detalhe completo apareceu lá.");
    EXPECT_EQ(caixa.estilo & wxICON_MASK, wxICON_ERROR);
    EXPECT_EQ(caixa.pai, janela_);
    EXPECT_NE(relatorio.find(caso.tipo), std::string::npos) << relatorio;
    EXPECT_NE(relatorio.find(caso.mensagem), std::string::npos) << relatorio;
    EXPECT_NE(relatorio.find("teste_app_janela"), std::string::npos) << "no stack trace:\n" << relatorio;
    EXPECT_NE(relatorio.find("onde a falha foi lançada"), std::string::npos) << relatorio;
    if (!caso.lancada_em.empty()) {
      EXPECT_NE(relatorio.find(caso.lancada_em), std::string::npos) << "not the throw's stack:\n"
                                                                    << relatorio;
    }

    EXPECT_EQ(janela_->painel_atual(), a);
    EXPECT_TRUE(a->IsShown());
    EXPECT_TRUE(a->IsEnabled());
    EXPECT_EQ(janela_->GetChildren().size(), 1u);
    EXPECT_EQ(wxWindow::FindFocus(), a->botao);
  }

  // The screen that stayed still works, and the next navigation fills the window as usual.
  teste::clicar(a->botao);
  EXPECT_EQ(atual()->nome, "seguinte de A");
  EXPECT_TRUE(teste::esperar_ate([&] { return janela_->GetChildren().size() == 1 && preenche(); }));
  EXPECT_TRUE(foco_em(atual()->botao));
}

TEST_F(Janela, PrimeiraTelaQueFalhaDeixaSoOFundo) {
  wxTEST_DIALOG(janela_->mostrar_tela<TelaQueFalha>(), RespostaCaixa(wxID_OK));
  EXPECT_EQ(janela_->painel_atual(), nullptr);
  EXPECT_TRUE(janela_->GetChildren().empty());
  EXPECT_FALSE(janela_->IsShown());
}

}  // namespace

void lancar_de_uma_funcao_de_teste(const std::string& mensagem) { throw ErroDeTeste(mensagem); }

}  // namespace lumaris
