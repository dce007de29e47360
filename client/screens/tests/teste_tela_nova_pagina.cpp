// The new-page form: type switch, validation, what is sent, and the way back.
#include "apoio_telas.h"
#include "screens/tela_caderno.h"
#include "screens/tela_nova_pagina.h"

namespace lumaris::teste {
namespace {

const std::string ROTULO_DATA = "Data de entrega, formato ano-mês-dia";

class TelaNovaPaginaTeste : public TelaTeste {
 protected:
  void abrir(const std::string& id = "c1", const std::string& nome = "Química",
             const std::string& professor = "Rui") {
    janela_->ir_para_nova_pagina(id, nome, professor);
    painel_ = tela<TelaNovaPagina>();
    ASSERT_NE(painel_, nullptr);
  }
  wxRadioButton* radio(const std::string& texto) {
    for (auto* r : todos<wxRadioButton>(painel_))
      if (rotulo(r) == texto) return r;
    return nullptr;
  }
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
    auto passo = [&] {
      clicar(botao(painel_, "Salvar página"));
      esperar_ate([&] { return tela<TelaCaderno>() != nullptr; });
    };
    wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &aviso));
    return aviso;
  }

  TelaNovaPagina* painel_ = nullptr;
};

TEST_F(TelaNovaPaginaTeste, MontagemEOrdemDoTeclado) {
  abrir();
  EXPECT_EQ(painel_->GetBackgroundColour(), ui::COR_FUNDO);
  std::vector<std::string> ordem;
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
  EXPECT_TRUE(campo(painel_, "")->HasFlag(wxTE_READONLY));
  ASSERT_NE(texto_fixo(painel_, "Nova página"), nullptr);
  EXPECT_EQ(texto_fixo(painel_, "Nova página")->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel_, "← Voltar"));
}

TEST_F(TelaNovaPaginaTeste, TrocarOTipoMostraEEscondeAData) {
  abrir();
  auto* data = campo(painel_, ROTULO_DATA);
  auto* rotulo_data = texto_fixo(painel_, "Data de entrega (AAAA-MM-DD)");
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
    EXPECT_EQ(backend.pedidos("paginas/criar.php").back().corpo.dump(), caso.corpo);
  }
}

TEST_F(TelaNovaPaginaTeste, SalvarNoServidorVoltaAoCadernoQueLista) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Geografia", "", "Rui");
  abrir(id, "Geografia", "Rui");
  preencher("Relevo", true, "2026-06-01", "planaltos");
  salvar();
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_NE(texto_fixo(janela_->painel_atual(), "Geografia"), nullptr);
  EXPECT_NE(campo(janela_->painel_atual(), "Professor: Rui"), nullptr);
  ASSERT_TRUE(esperar_lista_carregada());
  EXPECT_NE(botao(janela_->painel_atual(), "Relevo\nTarefa · entrega 2026-06-01"), nullptr);
}

TEST_F(TelaNovaPaginaTeste, TituloEmBrancoEFalhaMantemOFormulario) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/criar.php", 500,
                    Json::parse(R"({"sucesso":false,"erro":"Caderno não encontrado"})"));
  abrir();
  preencher("  \t ", true, "2026-01-01", "algo");

  CaixaVista erro;
  wxTEST_DIALOG(clicar(botao(painel_, "Salvar página")), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.titulo, "Ops");
  EXPECT_EQ(erro.mensagem, "Digite um título pra página.");
  processar_eventos();
  EXPECT_TRUE(backend.pedidos("paginas/criar.php").empty());

  campo(painel_, "Título")->SetValue("Prova");
  erro = {};
  auto passo = [&] {
    clicar(botao(painel_, "Salvar página"));
    esperar_ate([&] { return !erro.mensagem.empty(); });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &erro));
  EXPECT_EQ(erro.mensagem, "Caderno não encontrado");
  EXPECT_EQ(tela<TelaNovaPagina>(), painel_);
  EXPECT_EQ(ui::utf8(campo(painel_, "Título")->GetValue()), "Prova");
  EXPECT_EQ(ui::utf8(campo(painel_, ROTULO_DATA)->GetValue()), "2026-01-01");
  EXPECT_EQ(ui::utf8(campo(painel_, "Conteúdo")->GetValue()), "algo");
  EXPECT_TRUE(radio("Tarefa")->GetValue());
}

}  // namespace
}  // namespace lumaris::teste
