// Every action of the first screens pressed twice while its first request is still held by a
// slow backend: exactly one request goes out, the student hears the busy text on the refused
// press, and the boxes that follow really run their own loops (AddressSanitizer watches).
#include <future>

#include "apoio_telas.h"
#include "screens/tela_busca.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_nova_pagina.h"

namespace lumaris::teste {
namespace {

const Json OK = {{"sucesso", true}};

// Answers every box and the new-notebook dialog as a student who says yes to everything would.
std::optional<int> responder_tudo(wxDialog& caixa, int) {
  if (caixa.GetTitle() == ui::wx("Novo caderno")) {
    campo(&caixa, "Nome do caderno")->SetValue(ui::wx("Artes"));
    return wxID_OK;
  }
  return sim_a_toda_caixa(caixa);
}

class ToquesDuplosTeste : public TelaTeste {
 protected:
  // The screens' own loads answer at once; the other paths of the cases too, unless slowed.
  void roteiro_rapido(BackendRoteirizado& backend) {
    backend.responder("cadernos/listar.php", 200, {{"cadernos", Json::array()}});
    backend.responder("paginas/listar.php", 200,
                      {{"paginas", Json::array({{{"id", "p1"},
                                                 {"titulo", "Mapa"},
                                                 {"tipo", "tarefa"},
                                                 {"concluida", false},
                                                 {"dataEntrega", "2030-01-01"}}})}});
    backend.responder("conta/configuracoes.php", 200, {{"configuracoes", Json::object()}});
    backend.responder("paginas/atrasadas.php", 200, {{"tarefas", Json::array()}});
    backend.responder("compartilhar/gerar.php", 200, {{"token", "t1"}, {"url", "https://x.test/c/t1"}});
  }
};

TEST_F(ToquesDuplosTeste, SegundoToqueNaoMandaOutroPedido) {
  struct Caso {
    std::string acao;
    std::string caminho;  // the request held back
    std::string metodo;
    std::string ocupado;          // heard on the refused press
    std::function<void()> abrir;  // shows the screen, waits for its load, fills its fields
    std::function<void(wxWindow* tela, int vez)> pressionar;
    int caixas;                    // boxes and dialogs seen by the end: questions and outcomes
    std::function<bool()> pronto;  // when no box tells that the answer has been handled
  };
  const Json pagina = {{"id", "p1"}, {"titulo", "Mapa"}, {"tipo", "nota"}};
  auto botao_da = [](const std::string& rotulo) {
    return [rotulo](wxWindow* tela, int) { clicar(botao(tela, rotulo)); };
  };
  auto abrir_caderno = [&] {
    janela_->ir_para_caderno("c1", "Geografia");
    ASSERT_TRUE(esperar_lista_carregada());
  };
  auto abrir_configuracoes = [&](const std::string& remetente, const std::string& chave) {
    janela_->ir_para_configuracoes();
    // The load fills the fields: they are typed into once it is done.
    ASSERT_TRUE(esperar_ate([&] { return !campo(janela_->painel_atual(), "Carregando..."); }));
    campo(janela_->painel_atual(), "Seu e-mail (o que vai enviar as mensagens)")->SetValue(ui::wx(remetente));
    campo(janela_->painel_atual(), "Chave de app, 16 caracteres")->SetValue(ui::wx(chave));
  };
  auto sem_texto = [&](const std::string& texto) {
    return [this, texto] { return !texto_fixo(janela_->painel_atual(), texto); };
  };
  size_t recargas = 0;  // page-list loads before the task is marked
  const std::vector<Caso> casos = {
      {"Salvar página", "paginas/criar.php", "POST", "Salvando página...",
       [&] {
         janela_->ir_para_nova_pagina("c1", "Geografia");
         campo(janela_->painel_atual(), "Título")->SetValue(ui::wx("Rios"));
       },
       botao_da("Salvar página"), 1, nullptr},
      {"Excluir caderno", "cadernos/excluir.php", "POST", "Excluindo caderno...", abrir_caderno,
       botao_da("Excluir"), 2, nullptr},
      {"Exportar PDF", "exportar/pdf.php", "GET", "Exportando PDF...", abrir_caderno,
       botao_da("Exportar PDF"), 1, nullptr},
      {"Marcar tarefa", "paginas/concluir.php", "POST", "Salvando tarefa...",
       [&] {
         abrir_caderno();
         recargas = backend_->pedidos("paginas/listar.php").size();
       },
       [](wxWindow* tela, int vez) {
         auto* tarefa = achar_por_rotulo<wxCheckBox>(tela, "Marcar \"Mapa\" como concluída");
         marcar(tarefa, vez == 1);
         // The refused press sends nothing, so the box shows again what was sent.
         EXPECT_TRUE(tarefa->GetValue());
       },
       0,
       [&] {
         return backend_->pedidos("paginas/listar.php").size() > recargas && esperar_lista_carregada();
       }},
      {"Excluir página", "paginas/excluir.php", "POST", "Excluindo página...",
       [&] { janela_->ir_para_pagina(pagina, "c1", "Geografia", ""); }, botao_da("Excluir página"), 2,
       nullptr},
      {"Novo caderno", "cadernos/criar.php", "POST", "Criando caderno...",
       [&] {
         janela_->ir_para_dashboard();
         ASSERT_TRUE(esperar_lista_carregada());
       },
       botao_da("+ Novo caderno"), 2, nullptr},
      {"Salvar perfil", "conta/configuracoes.php", "POST", "Salvando perfil...",
       [&] { abrir_configuracoes("", ""); }, botao_da("Salvar"), 1, nullptr},
      {"Salvar e-mail", "conta/configuracoes.php", "POST", "Salvando configurações de e-mail...",
       [&] { abrir_configuracoes("aluna@gmail.com", "abcdabcdabcdabcd"); },
       botao_da("Salvar configurações de e-mail"), 1, nullptr},
      {"E-mail de teste", "email/testar.php", "POST", "Enviando e-mail de teste...",
       [&] { abrir_configuracoes("aluna@gmail.com", ""); }, botao_da("Enviar e-mail de teste"), 1, nullptr},
      {"Enviar e-mail", "email/enviar.php", "POST", "Enviando e-mail...",
       [&] {
         janela_->ir_para_enviar_email("c1", "Geografia", "Rui");
         auto* tela = janela_->painel_atual();
         // The templates fill subject and message once the screen's data is in.
         ASSERT_TRUE(esperar_ate([&] { return todos<wxChoice>(tela).front()->GetCount() > 0; }));
         campo(tela, "Email do professor")->SetValue(ui::wx("rui@escola.test"));
       },
       botao_da("Enviar"), 1, nullptr},
      {"Revogar link", "compartilhar/revogar.php", "POST", "Revogando link...",
       [&] {
         janela_->ir_para_compartilhar("c1", "Geografia");
         ASSERT_TRUE(
             esperar_ate([&] { return botao(janela_->painel_atual(), "Revogar este link")->IsShown(); }));
       },
       botao_da("Revogar este link"), 1, nullptr},
      {"Buscar, botão e Enter", "busca/tudo.php", "GET", "Buscando...",
       [&] {
         janela_->ir_para_busca();
         campo(janela_->painel_atual(), "Buscar em cadernos e páginas")->SetValue(ui::wx("rio"));
       },
       [](wxWindow* tela, int vez) {
         if (vez == 1) {
           clicar(botao(tela, "Buscar"));
         } else {
           digitar_enter(campo(tela, "Buscar em cadernos e páginas"));
         }
       },
       0, sem_texto("Buscando...")},
  };

  CasaTemporaria casa;  // the exported PDF lands there
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.acao);
    roteiro_rapido(backend);
    std::promise<void> liberar;
    std::shared_future<void> liberada = liberar.get_future().share();
    backend.responder(caso.caminho,
                      [liberada, metodo = caso.metodo](const BackendRoteirizado::Pedido& pedido) {
                        if (pedido.metodo == metodo) liberada.wait_for(std::chrono::seconds(20));
                        if (pedido.metodo == "GET" && pedido.caminho == "conta/configuracoes.php")
                          return std::pair{200, Json{{"configuracoes", Json::object()}}};
                        return std::pair{200, OK};
                      });
    const auto enviados = [&] {
      size_t n = 0;
      for (const auto& pedido : backend.pedidos(caso.caminho)) n += pedido.metodo == caso.metodo;
      return n;
    };
    const size_t antes = enviados();

    caso.abrir();
    processar_eventos();
    // Announcements wait while the window is not active (a box of the case before has just
    // closed): the busy text is read only once it is.
    ASSERT_TRUE(esperar_ate([&] { return janela_->IsActive(); }));
    wxWindow* tela = janela_->painel_atual();
    {
      CaixasReais caixas(responder_tudo);
      caso.pressionar(tela, 1);
      caso.pressionar(tela, 2);
      EXPECT_EQ(anunciado(tela), caso.ocupado);
      ASSERT_TRUE(esperar_ate([&] { return enviados() > antes; }));
      liberar.set_value();
      ASSERT_TRUE(esperar_ate([&] {
        return caixas.vistas() == caso.caixas && caixas.abertas() == 0 && (!caso.pronto || caso.pronto());
      }));
      // Whatever the answer led to (a reload, another screen) has run.
      processar_eventos();
      EXPECT_EQ(caixas.esgotadas(), 0);
    }
    EXPECT_EQ(enviados(), antes + 1);
    janela_->ir_para_dashboard();
    processar_eventos();
  }
}

// "Resumo IA" again while its dialog is open (a press queued behind the first): no second
// dialog inside the first and no second request. (The busy text is not read here: with the
// dialog over it the window may not be active, and the announcement then waits.)
TEST_F(ToquesDuplosTeste, ResumoComODialogoAbertoNaoPedeDeNovo) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  roteiro_rapido(backend);
  backend.responder("resumo/ia.php", 200, {{"resumo", "Rios e mapas."}});
  janela_->ir_para_caderno("c1", "Geografia");
  ASSERT_TRUE(esperar_lista_carregada());
  wxButton* resumo = botao(janela_->painel_atual(), "Resumo IA");

  bool segundo = false;
  bool aninhado = false;
  bool pressionado = false;
  CaixasReais caixas([&](wxDialog&, int profundidade) -> std::optional<int> {
    if (profundidade > 1) {
      aninhado = true;
      return wxID_CLOSE;
    }
    if (!segundo) {
      segundo = true;
      wxTheApp->CallAfter([&] {
        clicar(resumo);
        pressionado = true;
      });
      return std::nullopt;
    }
    if (!pressionado) return std::nullopt;
    return wxID_CLOSE;
  });
  clicar(resumo);
  ASSERT_TRUE(esperar_ate([&] { return caixas.abertas() == 0; }));
  processar_eventos();

  EXPECT_FALSE(aninhado);
  EXPECT_EQ(caixas.vistas(), 1);
  EXPECT_EQ(caixas.esgotadas(), 0);
  EXPECT_EQ(backend.pedidos("resumo/ia.php").size(), 1u);
}

}  // namespace
}  // namespace lumaris::teste
