// The e-mail composer: templates filled from the notebook, the settings and the overdue tasks,
// switching templates, and the message arriving byte for byte at a real SMTP server.
#include "apoio_telas.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_enviar_email.h"
#include "servidor_com_email.h"

namespace lumaris::teste {
namespace {

// The tests look for this text between two blank lines of the message, both for an empty task list
// and for a message without a notebook. It is compared byte for byte, so a change to the screen's
// wording has to be made here too.
const std::string kSemTarefas =
    "- (nenhuma tarefa em atraso identificada automaticamente; edite esta lista se necessário)";

// The helpers look controls up in the panel shown at the time of the call and keep no pointer, so
// they still work after a test navigates to a second composer. They need the composer to be the
// current panel: choice() takes the first wxChoice found there without checking that one exists.
class TelaEnviarEmailTeste : public TelaTeste {
 protected:
  wxChoice* choice() { return todos<wxChoice>(janela_->painel_atual()).front(); }
  bool esperar_modelos() {
    // The six templates are the sign that loading is over. The tests wait for this before they
    // read a field, because the settings and the overdue tasks decide what the first template puts
    // there.
    return esperar_ate([&] { return choice()->GetCount() == 6; });
  }
  std::string valor(const std::string& nome) {
    return ui::utf8(campo(janela_->painel_atual(), nome)->GetValue());
  }
  // Picks entry `i` as the keyboard would: the selection changes, then the choice event.
  void escolher_modelo(int i) {
    // SetSelection sends no event in wxWidgets, so the handler would not run from this line alone;
    // the event below is built and delivered by hand.
    choice()->SetSelection(i);
    wxCommandEvent evento(wxEVT_CHOICE, choice()->GetId());
    evento.SetInt(i);
    evento.SetEventObject(choice());
    choice()->ProcessWindowEvent(evento);
  }
  CaixaVista enviar() {
    CaixaVista vista;
    // The step clicks and then keeps the event loop running until a box has been recorded, since a
    // box about the server's answer comes some time after the click. wxTEST_DIALOG expects the box
    // while this step runs, closes it with OK and leaves its title and text in `vista`.
    auto passo = [&] {
      clicar(botao(janela_->painel_atual(), "Enviar"));
      esperar_ate([&] { return !vista.mensagem.empty(); });
    };
    wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &vista));
    return vista;
  }
};

TEST_F(TelaEnviarEmailTeste, DoCadernoAoProfessorComAsTarefasEmAtraso) {
  ServidorComEmail email;
  auto& smtp = email.smtp;
  usar_servidor(email.servidor->url());
  entrar_com_conta_nova();
  post("conta/configuracoes.php",
       {{"nomeAluno", "Ana Júlia"}, {"emailProfessorPadrao", "sergio@escola.test"}});
  // This second post to the same address leaves out the first one's fields. The name and the
  // teacher's address are still expected further down, so the settings have to keep what a post
  // does not mention.
  post("conta/configuracoes.php", {{"emailRemetente", "aluno@gmail.test"}, {"chaveApp", "abcdefghijklmnop"}});
  const std::string id = criar_caderno("Português", "Linguagens", "Sérgio");
  // Two due dates lie far in the past and one far in the future, so the overdue set is the same on
  // whatever day the test runs: two tasks are listed and "Leitura" is left out.
  for (const auto& [titulo, data] : std::vector<std::pair<std::string, std::string>>{
           {"Redação", "2020-03-02"}, {"Lista de verbos", "2020-03-09"}, {"Leitura", "2999-01-01"}})
    post(
        "paginas/criar.php",
        {{"cadernoId", id}, {"titulo", titulo}, {"conteudo", ""}, {"tipo", "tarefa"}, {"dataEntrega", data}});

  janela_->ir_para_caderno(id, "Português", "Sérgio");
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(botao(janela_->painel_atual(), "Email"));
  auto* painel = tela<TelaEnviarEmail>();
  ASSERT_NE(painel, nullptr);
  EXPECT_EQ(painel->GetBackgroundColour(), ui::COR_FUNDO);
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel, "← Voltar"));
  EXPECT_NE(texto_fixo(painel, "Enviar email"), nullptr);
  EXPECT_EQ(ui::utf8(choice()->GetName()), "Modelo de mensagem");
  for (const char* nome : {"Email do professor", "Assunto", "Mensagem"}) {
    ASSERT_NE(campo(painel, nome), nullptr) << nome;
    EXPECT_EQ(ui::utf8(campo(painel, nome)->GetHint()), "") << nome;
  }
  EXPECT_TRUE(campo(painel, "Mensagem")->IsMultiLine());
  EXPECT_GE(campo(painel, "Mensagem")->GetSize().GetHeight(), 260);

  ASSERT_TRUE(esperar_modelos());
  EXPECT_EQ(choice()->GetSelection(), 0);
  EXPECT_EQ(ui::utf8(choice()->GetString(0)), "Cobrar tarefas em atraso");
  EXPECT_EQ(valor("Email do professor"), "sergio@escola.test");
  EXPECT_EQ(valor("Assunto"), "Tarefas em atraso - Português");
  const std::string corpo = valor("Mensagem");
  // Searching backwards from position 0 can match at the very start and nowhere else, so a result
  // of 0 means "begins with"; the same idiom is used for the other greetings.
  EXPECT_EQ(corpo.rfind("Prezado(a) Sérgio,\n\n", 0), 0u) << corpo;
  EXPECT_NE(corpo.find("\n\n- Redação (venceu em 2020-03-02)\n- Lista de verbos (venceu em 2020-03-09)\n\n"),
            std::string::npos)
      << corpo;
  EXPECT_EQ(corpo.find("Leitura"), std::string::npos);
  EXPECT_NE(corpo.find("\nAtenciosamente,\nAna Júlia"), std::string::npos);

  // Blank lines and spaces are put around the text before sending. The server must receive `corpo`
  // without them, while the field must still show them after the send: trimming applies to the
  // outgoing copy.
  escrever(campo(painel, "Mensagem"), "\n\n  " + corpo + "\n\n");
  auto enviado = enviar();
  EXPECT_EQ(enviado.titulo, "Lumaris");
  EXPECT_EQ(enviado.mensagem, "E-mail enviado!");
  EXPECT_EQ(valor("Mensagem"), "\n\n  " + corpo + "\n\n");  // the fields stay as they were

  auto recebidas = smtp.recebidas();
  ASSERT_EQ(recebidas.size(), 1u);
  EXPECT_EQ(recebidas[0]["para"], Json::array({"sergio@escola.test"}));
  EXPECT_EQ(recebidas[0]["de_nome"], "Ana Júlia");
  EXPECT_EQ(recebidas[0]["assunto"], "Tarefas em atraso - Português");
  std::string com_crlf;
  // Mail lines end in CRLF, so the expected body turns each "\n" into "\r\n"; "a\nb" grows from
  // three bytes to four. Comparing after the base64 decoding also covers the accented letters byte
  // for byte.
  for (char c : corpo) com_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(base64_decodificar(recebidas[0]["corpo_base64"]), com_crlf);

  clicar(botao(painel, "← Voltar"));
  auto* caderno = tela<TelaCaderno>();
  ASSERT_NE(caderno, nullptr);
  EXPECT_NE(texto_fixo(caderno, "Português"), nullptr);
}

TEST_F(TelaEnviarEmailTeste, TrocarModeloPerguntaSoComMensagemEscrita) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  // The replies are scripted after the sign-in and before the composer opens, because opening it
  // is what requests them.
  backend.responder("conta/configuracoes.php", 200,
                    {{"sucesso", true}, {"configuracoes", {{"nomeAluno", ""}}}});
  backend.responder("paginas/atrasadas.php", 200, {{"sucesso", true}, {"tarefas", Json::array()}});
  janela_->ir_para_enviar_email("c1", "História", "");
  ASSERT_TRUE(esperar_modelos());
  // An empty teacher greets "(nome do professor)"; an empty settings name signs with the session's.
  EXPECT_EQ(valor("Mensagem").rfind("Prezado(a) (nome do professor),", 0), 0u);
  EXPECT_NE(valor("Mensagem").find("\n\n" + kSemTarefas + "\n\n"), std::string::npos);
  EXPECT_NE(valor("Mensagem").find("Atenciosamente,\nAluna Teste"), std::string::npos);

  // Blank message (blanks and line breaks only), filled subject: replaced without a question.
  escrever(campo(janela_->painel_atual(), "Mensagem"), "  \n\n ");
  // The subject is filled and still gets overwritten: whether the question appears depends on the
  // message alone.
  escrever(campo(janela_->painel_atual(), "Assunto"), "meu assunto");
  escolher_modelo(5);
  EXPECT_EQ(valor("Assunto"), "História");
  // This template has no text of its own. The two line breaks after the greeting and the two
  // before the closing meet, which gives four in a row.
  EXPECT_EQ(valor("Mensagem"), "Prezado(a) (nome do professor),\n\n\n\nAtenciosamente,\nAluna Teste");

  escrever(campo(janela_->painel_atual(), "Mensagem"), "texto meu");
  escrever(campo(janela_->painel_atual(), "Email do professor"), "p@x.test");
  CaixaVista pergunta;
  // Answering No leaves message and subject alone, yet the choice stays on the refused entry 1; it
  // does not jump back to the template used before.
  wxTEST_DIALOG(escolher_modelo(1), RespostaCaixa(wxID_NO, &pergunta));
  EXPECT_EQ(pergunta.titulo, "Trocar modelo");
  EXPECT_EQ(pergunta.mensagem, "Substituir o texto atual pelo modelo escolhido?");
  EXPECT_EQ(valor("Mensagem"), "texto meu");
  EXPECT_EQ(valor("Assunto"), "História");
  EXPECT_EQ(choice()->GetSelection(), 1);

  wxTEST_DIALOG(escolher_modelo(2), RespostaCaixa(wxID_YES));
  EXPECT_EQ(valor("Assunto"), "Pedido de prazo - História");
  EXPECT_EQ(valor("Mensagem").rfind("Prezado(a) (nome do professor),\n\nGostaria de solicitar", 0), 0u);
  EXPECT_EQ(valor("Email do professor"), "p@x.test");  // a template never touches the recipient
}

TEST_F(TelaEnviarEmailTeste, SemCadernoEFalhasDeCarga) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("conta/configuracoes.php", 500, {{"sucesso", false}, {"erro", "fora do ar"}});
  backend.responder("paginas/atrasadas.php", 200,
                    {{"sucesso", true}, {"tarefas", Json::array({{{"titulo", "Mapa"}}})}});

  // Without a notebook there is nothing to ask overdue tasks for, so the scripted reply with
  // "Mapa" must stay unused. The settings fail as well, which leaves the recipient empty and the
  // subject with its placeholder.
  janela_->ir_para_enviar_email();
  ASSERT_TRUE(esperar_modelos());
  EXPECT_TRUE(backend.pedidos("paginas/atrasadas.php").empty());
  EXPECT_EQ(valor("Assunto"), "Tarefas em atraso - (nome da disciplina)");
  EXPECT_NE(valor("Mensagem").find(kSemTarefas), std::string::npos);
  EXPECT_EQ(valor("Email do professor"), "");
  clicar(botao(janela_->painel_atual(), "← Voltar"));
  EXPECT_NE(tela<TelaDashboard>(), nullptr);

  // The settings fail, the overdue tasks arrive: the list is still used.
  janela_->ir_para_enviar_email("c9", "Geografia", "Lia");
  ASSERT_TRUE(esperar_modelos());
  // The count is exactly 1 because the first visit sent no such request, so entry 0 belongs to
  // this visit and must carry its notebook id.
  ASSERT_EQ(backend.pedidos("paginas/atrasadas.php").size(), 1u);
  EXPECT_EQ(backend.pedidos("paginas/atrasadas.php")[0].consulta.find("cadernoId")->second, "c9");
  // The scripted task has no due date. The line is still written, with nothing after "venceu em",
  // and the task is not dropped.
  EXPECT_NE(valor("Mensagem").find("\n\n- Mapa (venceu em )\n\n"), std::string::npos) << valor("Mensagem");
  EXPECT_NE(valor("Mensagem").find("Atenciosamente,\nAluna Teste"), std::string::npos);
}

TEST_F(TelaEnviarEmailTeste, EnviarChecaOsCamposEMostraAFalha) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("conta/configuracoes.php", 200,
                    {{"sucesso", true}, {"configuracoes", {{"emailProfessorPadrao", "p@x.test"}}}});
  backend.responder("email/enviar.php", 502,
                    {{"sucesso", false}, {"erro", "O servidor de e-mail recusou o destinatário p@x.test."}});
  janela_->ir_para_enviar_email();
  ASSERT_TRUE(esperar_modelos());

  // One field at a time is made blank and then restored, so each pass shows that this field alone
  // is enough to stop the send. The value mixes spaces and a line break, which must count as
  // empty.
  for (const char* nome : {"Email do professor", "Assunto", "Mensagem"}) {
    SCOPED_TRACE(nome);
    const std::string antes = valor(nome);
    escrever(campo(janela_->painel_atual(), nome), " \n ");
    auto vista = enviar();
    EXPECT_EQ(vista.titulo, "Ops");
    EXPECT_EQ(vista.mensagem, "Preencha destinatário, assunto e mensagem.");
    escrever(campo(janela_->painel_atual(), nome), antes);
  }
  // Checked after the three refusals: the scripted 502 would have produced a different box, and no
  // request may have left at all.
  EXPECT_TRUE(backend.pedidos("email/enviar.php").empty());

  escrever(campo(janela_->painel_atual(), "Assunto"), "  Oi  ");
  // Blanks and line breaks at the ends go, the break in the middle stays: "\n  Linha 1\nLinha 2
  // \n\n" is sent as "Linha 1\nLinha 2".
  escrever(campo(janela_->painel_atual(), "Mensagem"), "\n  Linha 1\nLinha 2  \n\n");
  auto falha = enviar();
  EXPECT_EQ(falha.mensagem, "O servidor de e-mail recusou o destinatário p@x.test.");
  ASSERT_EQ(backend.pedidos("email/enviar.php").size(), 1u);
  // Comparing the whole body as text also shows that no further field is sent along with these
  // three.
  EXPECT_EQ(backend.pedidos("email/enviar.php")[0].corpo.dump(),
            Json({{"destinatario", "p@x.test"}, {"assunto", "Oi"}, {"mensagem", "Linha 1\nLinha 2"}}).dump());
}

}  // namespace
}  // namespace lumaris::teste
