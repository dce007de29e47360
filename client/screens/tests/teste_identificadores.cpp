// Identifiers go back to the backend exactly as it gave them: a backend that numbers its
// notebooks gets numbers back in every body, whichever way the student reached the notebook.
#include "apoio_telas.h"
#include "screens/lista_rolavel.h"
#include "screens/tela_busca.h"
#include "screens/tela_caderno.h"
#include "screens/tela_compartilhar.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_nova_pagina.h"
#include "screens/tela_pagina.h"

namespace lumaris::teste {
namespace {

// Drives the main window by button presses against a scripted backend whose identifiers are JSON
// numbers, then compares the requests that backend recorded. One route starts at the dashboard
// with notebook 42, the other at a search result with notebook 7, so the recorded values tell the
// two apart. The helpers read the request log through backend_, so a test has to call
// backend_roteirizado() before using them. Waits between presses let answers arrive and screens
// change before the next button is looked up.
class IdentificadoresTeste : public TelaTeste {
 protected:
  // Takes the first button of the first scrolled list on the current screen. front() needs both to
  // exist, so callers wait for the list to load first.
  wxButton* primeira_entrada() {
    return todos<wxButton>(todos<ListaRolavel>(janela_->painel_atual()).front()).front();
  }
  // The body member `membro` of the requests to `caminho`, in order.
  std::vector<Json> enviados(const std::string& caminho, const char* membro) {
    std::vector<Json> valores;
    // An object body without the member adds a null, so a dropped identifier shows up as a
    // mismatch; a body that is no object is skipped.
    for (const auto& pedido : backend_->pedidos(caminho))
      if (pedido.corpo.is_object()) valores.push_back(pedido.corpo.value(membro, Json()));
    return valores;
  }
  // Query values are text, so number 42 is read here as "42"; only the bodies can show the JSON
  // type.
  std::vector<std::string> consultas(const std::string& caminho) {
    std::vector<std::string> valores;
    for (const auto& pedido : backend_->pedidos(caminho))
      if (auto it = pedido.consulta.find("cadernoId"); it != pedido.consulta.end())
        valores.push_back(it->second);
    return valores;
  }
};

TEST_F(IdentificadoresTeste, IdNumericoVoltaComoNumero) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  const Json ok = {{"sucesso", true}};
  backend.responder("cadernos/listar.php", 200, Json::parse(R"({"cadernos":[{"id":42,"nome":"Artes"}]})"));
  backend.responder("paginas/listar.php", 200,
                    Json::parse(R"({"paginas":[{"id":9,"titulo":"Cores","tipo":"nota"}]})"));
  // The page result names its notebook in cadernoId, which is where the later way back to notebook
  // 7 gets its number.
  backend.responder(
      "busca/tudo.php", 200,
      Json::parse(
          R"({"cadernos":[{"id":7,"nome":"Física"}],"paginas":[{"id":9,"cadernoId":7,"titulo":"Ondas"}]})"));
  for (const char* caminho : {"paginas/criar.php", "cadernos/excluir.php", "paginas/excluir.php"})
    backend.responder(caminho, 200, ok);
  backend.responder("compartilhar/gerar.php", 200, {{"token", "t"}, {"url", "https://x.test/t"}});
  CaixasReais caixas([](wxDialog& caixa, int) { return sim_a_toda_caixa(caixa); });

  // From the dashboard: the list, a new page, the share link and the deletion of the notebook.
  janela_->ir_para_dashboard();
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(primeira_entrada());
  ASSERT_NE(esperar_tela<TelaCaderno>(), nullptr);
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(botao(janela_->painel_atual(), "+ Nova página"));
  campo(janela_->painel_atual(), "Título")->SetValue(ui::wx("Tons"));
  clicar(botao(janela_->painel_atual(), "Salvar página"));
  ASSERT_TRUE(esperar_ate([&] { return tela<TelaCaderno>() && caixas.abertas() == 0; }));
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(botao(janela_->painel_atual(), "Compartilhar"));
  ASSERT_NE(esperar_tela<TelaCompartilhar>(), nullptr);
  // The share screen asks for its link without another press; leaving before the request is
  // recorded could lose it.
  ASSERT_TRUE(esperar_ate([&] { return !enviados("compartilhar/gerar.php", "cadernoId").empty(); }));
  clicar(botao(janela_->painel_atual(), "← Voltar"));
  ASSERT_NE(esperar_tela<TelaCaderno>(), nullptr);
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(botao(janela_->painel_atual(), "Excluir"));
  ASSERT_NE(esperar_tela<TelaDashboard>(), nullptr);

  // From a search result: the page, back to its notebook, the page's deletion.
  janela_->ir_para_busca();
  campo(janela_->painel_atual(), "Buscar em cadernos e páginas")->SetValue(ui::wx("ondas"));
  clicar(botao(janela_->painel_atual(), "Buscar"));
  ASSERT_TRUE(esperar_ate([&] { return botao(janela_->painel_atual(), "Ondas") != nullptr; }));
  clicar(botao(janela_->painel_atual(), "Ondas"));
  ASSERT_NE(esperar_tela<TelaPagina>(), nullptr);
  clicar(botao(janela_->painel_atual(), "← Voltar"));
  ASSERT_NE(esperar_tela<TelaCaderno>(), nullptr);
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(primeira_entrada());
  ASSERT_NE(esperar_tela<TelaPagina>(), nullptr);
  clicar(botao(janela_->painel_atual(), "Excluir página"));
  ASSERT_TRUE(esperar_ate([&] { return tela<TelaCaderno>() && caixas.abertas() == 0; }));
  ASSERT_TRUE(esperar_lista_carregada());

  EXPECT_EQ(caixas.esgotadas(), 0);
  // JSON equality tells 42 from "42", so an identifier turned into text on the way fails here, as
  // would a second request.
  EXPECT_EQ(enviados("paginas/criar.php", "cadernoId"), std::vector<Json>{Json(42)});
  EXPECT_EQ(enviados("compartilhar/gerar.php", "cadernoId"), std::vector<Json>{Json(42)});
  EXPECT_EQ(enviados("cadernos/excluir.php", "cadernoId"), std::vector<Json>{Json(42)});
  EXPECT_EQ(enviados("paginas/excluir.php", "paginaId"), std::vector<Json>{Json(9)});
  // Three loads of 42: opened from the dashboard, after saving the page, and back from sharing.
  // Two of 7: back from the search result's page, and after deleting page 9.
  EXPECT_EQ(consultas("paginas/listar.php"), (std::vector<std::string>{"42", "42", "42", "7", "7"}));
}

}  // namespace
}  // namespace lumaris::teste
