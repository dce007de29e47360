// Screens whose boxes really run their own event loops: a second press, or a completion, that
// replaces the screen while one of its boxes is open must leave the code under that box nothing
// freed to touch (AddressSanitizer reports it otherwise) and nothing more to do.
#include "apoio_telas.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_nova_pagina.h"
#include "screens/tela_pagina.h"

namespace lumaris::teste {
namespace {

class CaixasReaisTeste : public TelaTeste {
 protected:
  void criar_pagina(const std::string& caderno, const std::string& titulo) {
    post("paginas/criar.php", {{"cadernoId", caderno},
                               {"titulo", titulo},
                               {"conteudo", ""},
                               {"tipo", "nota"},
                               {"dataEntrega", ""}});
  }
  size_t paginas(const std::string& caderno) {
    return get("paginas/listar.php", {{"cadernoId", caderno}})["paginas"].size();
  }
};

TEST_F(CaixasReaisTeste, SalvarDuasVezesNaoNavegaDaTelaSubstituida) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Química");
  janela_->ir_para_nova_pagina(id, "Química");
  auto* nova = tela<TelaNovaPagina>();
  ASSERT_NE(nova, nullptr);
  campo(nova, "Título")->SetValue(ui::wx("Ácidos"));

  // The first "Página salva!" stays open until the second save has shown its own box and
  // gone back to the notebook, from inside the first box's loop.
  CaixasReais caixas([&](wxDialog&, int profundidade) -> std::optional<int> {
    if (profundidade > 1 || tela<TelaCaderno>()) return wxID_OK;
    return std::nullopt;
  });
  clicar(botao(nova, "Salvar página"));
  clicar(botao(nova, "Salvar página"));
  ASSERT_TRUE(esperar_ate([&] { return caixas.vistas() == 2 && caixas.abertas() == 0; }));
  processar_eventos();

  EXPECT_EQ(caixas.esgotadas(), 0);
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_TRUE(esperar_lista_carregada());
  EXPECT_EQ(paginas(id), 2u);
}

// Excluir pressed again while the first question is open: the second deletion ends first and
// leaves the screen; the first question, answered Yes afterwards, must do nothing.
TEST_F(CaixasReaisTeste, ExcluirDuasVezesSoExcluiUmaVez) {
  struct Caso {
    std::string botao;
    std::string aviso;
    std::function<bool()> saiu;  // the screen it goes to is current
  };
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Artes");
  criar_pagina(id, "Desenho");
  const Json pagina = get("paginas/listar.php", {{"cadernoId", id}})["paginas"][0];
  const std::vector<std::pair<Caso, std::function<void()>>> casos = {
      {{"Excluir página", "Página excluída.", [this] { return tela<TelaCaderno>() != nullptr; }},
       [&] { janela_->ir_para_pagina(pagina, id, "Artes", ""); }},
      {{"Excluir", "Caderno excluído.", [this] { return tela<TelaDashboard>() != nullptr; }},
       [&] { janela_->ir_para_caderno(id, "Artes"); }},
  };
  for (const auto& [caso, abrir] : casos) {
    SCOPED_TRACE(caso.botao);
    abrir();
    processar_eventos();
    wxWindow* substituida = janela_->painel_atual();
    wxButton* excluir = botao(substituida, caso.botao);
    ASSERT_NE(excluir, nullptr);

    bool segundo_clique = false;
    std::vector<std::string> vistas;
    CaixasReais caixas([&](wxDialog& caixa, int profundidade) -> std::optional<int> {
      if (profundidade == 1) {
        if (!segundo_clique) {
          segundo_clique = true;
          vistas.push_back(mensagem_da_caixa(caixa));
          wxTheApp->CallAfter([excluir] { clicar(excluir); });
          return std::nullopt;
        }
        if (caso.saiu()) return wxID_YES;
        return std::nullopt;
      }
      vistas.push_back(mensagem_da_caixa(caixa));
      return mensagem_da_caixa(caixa) == caso.aviso ? wxID_OK : wxID_YES;
    });
    clicar(excluir);
    ASSERT_TRUE(esperar_ate([&] { return caixas.abertas() == 0; }));
    processar_eventos();

    EXPECT_EQ(caixas.esgotadas(), 0);
    EXPECT_TRUE(caso.saiu());
    // The first question, the second one, and the outcome of the second deletion only.
    ASSERT_EQ(vistas.size(), 3u);
    EXPECT_EQ(vistas[2], caso.aviso);
    EXPECT_EQ(caixas.vistas(), 3);
  }
  EXPECT_TRUE(get("cadernos/listar.php").value("cadernos", Json::array()).empty());
}

}  // namespace
}  // namespace lumaris::teste
