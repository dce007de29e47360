// Screens whose boxes really run their own event loops: a second press, or a completion, that
// replaces the screen while one of its boxes is open must leave the code under that box nothing
// freed to touch (AddressSanitizer reports it otherwise) and nothing more to do.
#include <future>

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

// Salvar pressed twice saves once. "← Voltar", pressed while "Página salva!" is open, leaves
// the screen from inside the box's loop; the box, answered afterwards, must not navigate from
// the replaced screen.
TEST_F(CaixasReaisTeste, SalvarDuasVezesSalvaUmaENaoNavegaDaTelaSubstituida) {
  entrar_com_conta_nova();
  const std::string id = criar_caderno("Química");
  janela_->ir_para_nova_pagina(id, "Química");
  auto* nova = tela<TelaNovaPagina>();
  ASSERT_NE(nova, nullptr);
  campo(nova, "Título")->SetValue(ui::wx("Ácidos"));

  wxButton* voltar = botao(nova, "← Voltar");
  bool voltou = false;
  CaixasReais caixas([&](wxDialog&, int) -> std::optional<int> {
    if (!voltou) {
      voltou = true;
      wxTheApp->CallAfter([voltar] { clicar(voltar); });
      return std::nullopt;
    }
    if (tela<TelaCaderno>()) return wxID_OK;
    return std::nullopt;
  });
  clicar(botao(nova, "Salvar página"));
  clicar(botao(nova, "Salvar página"));
  ASSERT_TRUE(esperar_ate([&] { return caixas.vistas() == 1 && caixas.abertas() == 0; }));
  processar_eventos();

  EXPECT_EQ(caixas.esgotadas(), 0);
  ASSERT_NE(tela<TelaCaderno>(), nullptr);
  EXPECT_TRUE(esperar_lista_carregada());
  EXPECT_EQ(paginas(id), 1u);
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

// The notebook's deletion question is open while its page list is still on its way: the list's
// answer (many pages, built in idle time, or a failure) arrives inside the question's loop.
// A Yes then deletes once and leaves; a No leaves the list as the answer made it.
TEST_F(CaixasReaisTeste, ExcluirEnquantoAListaCarrega) {
  struct Caso {
    std::string nome;
    int status_lista;
    int resposta;
  };
  const std::vector<Caso> casos = {
      {"lista chega, sim", 200, wxID_YES},
      {"lista falha, sim", 500, wxID_YES},
      {"lista chega, não", 200, wxID_NO},
  };
  Json muitas = Json::array();
  for (int i = 0; i < 300; ++i) muitas.push_back({{"id", i}, {"titulo", "Página " + std::to_string(i)}});

  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("cadernos/excluir.php", 200, {{"sucesso", true}});
  backend.responder("cadernos/listar.php", 200, {{"cadernos", Json::array()}});
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::promise<void> liberar;
    std::shared_future<void> liberada = liberar.get_future().share();
    backend.responder("paginas/listar.php", [&, liberada](const BackendRoteirizado::Pedido&) {
      liberada.wait_for(std::chrono::seconds(20));
      return caso.status_lista == 200 ? std::pair{200, Json{{"paginas", muitas}}}
                                      : std::pair{500, Json{{"sucesso", false}, {"erro", "Fora do ar"}}};
    });
    const size_t exclusoes = backend.pedidos("cadernos/excluir.php").size();
    const size_t cargas = backend.pedidos("paginas/listar.php").size();
    janela_->ir_para_caderno("c1", "Artes");
    auto* caderno = tela<TelaCaderno>();
    ASSERT_NE(caderno, nullptr);
    ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("paginas/listar.php").size() > cargas; }));

    bool liberou = false;
    CaixasReais caixas([&](wxDialog& caixa, int) -> std::optional<int> {
      if (mensagem_da_caixa(caixa) == "Caderno excluído.") return wxID_OK;
      if (!liberou) {
        liberou = true;
        liberar.set_value();
        return std::nullopt;
      }
      // Answered once the list's answer has been shown under the question.
      if (texto_fixo(caderno, "Carregando...")) return std::nullopt;
      return caso.resposta;
    });
    clicar(botao(caderno, "Excluir"));
    ASSERT_TRUE(esperar_ate(
        [&] { return caixas.abertas() == 0 && (caso.resposta == wxID_NO || tela<TelaDashboard>()); }));
    processar_eventos();

    EXPECT_EQ(caixas.esgotadas(), 0);
    if (caso.resposta == wxID_YES) {
      EXPECT_EQ(caixas.vistas(), 2);
      EXPECT_NE(tela<TelaDashboard>(), nullptr);
      EXPECT_EQ(backend.pedidos("cadernos/excluir.php").size(), exclusoes + 1);
    } else {
      EXPECT_EQ(caixas.vistas(), 1);
      ASSERT_EQ(tela<TelaCaderno>(), caderno);
      EXPECT_TRUE(esperar_lista_carregada());
      EXPECT_GE(rotulos_dos_botoes(caderno).size(), 300u);
      EXPECT_EQ(backend.pedidos("cadernos/excluir.php").size(), exclusoes);
    }
  }
}

}  // namespace
}  // namespace lumaris::teste
