// The settings screen against a real lumaris-server whose mail goes to a real SMTP server on
// loopback: load, both saves with their checks, the test e-mail, and signing out.
#include "apoio_telas.h"
#include "identity/auth_manager.h"
#include "screens/tela_configuracoes.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_login.h"
#include "servidor_com_email.h"

namespace lumaris::teste {
namespace {

// Finds the settings fields by accessible name, types into them, presses buttons and reads the
// message boxes that follow. abrir() has to come first, because it stores the panel that the other
// helpers search. One test saves and sends mail through a server shared by the suite, so what was
// stored and delivered can be read back. Two others script the answers, which lets them check
// refused input, failures and the exact requests, and the last covers leaving the screen.
const std::string kNome = "Seu nome (aparece nos e-mails que você envia)";
const std::string kProfessor = "E-mail padrão do professor (opcional)";
const std::string kRemetente = "Seu e-mail (o que vai enviar as mensagens)";
const std::string kChave = "Chave de app, 16 caracteres";
const std::string kJaTemChave =
    "Já existe uma chave salva. Deixe em branco para manter a atual, ou digite uma nova para trocar.";
const std::string kSemChave = "Nenhuma chave salva ainda.";

class TelaConfiguracoesTeste : public TelaTeste {
 protected:
  // The server with its mail receiver is started once and shared by the tests of the suite. It is
  // released at the end of the suite, not left to the destruction of statics at program exit.
  static void SetUpTestSuite() { email_ = std::make_unique<ServidorComEmail>(); }
  static void TearDownTestSuite() { email_.reset(); }

  // The stored pointer does not own the panel. It is good while this screen is showing, so call
  // this again after leaving and coming back.
  TelaConfiguracoes* abrir() {
    janela_->ir_para_configuracoes();
    painel_ = tela<TelaConfiguracoes>();
    return painel_;
  }
  wxTextCtrl* status_chave() {
    // The second informational text: the app-password advice comes first.
    auto textos = todos<wxTextCtrl>(painel_);
    std::vector<wxTextCtrl*> informativos;
    for (auto* t : textos)
      if (!t->IsEditable()) informativos.push_back(t);
    // Editable fields were filtered out above, so index 1 is counted among the read-only texts
    // alone. A new read-only text placed before the status would shift it.
    return informativos.size() > 1 ? informativos[1] : nullptr;
  }
  std::string status() { return ui::utf8(status_chave()->GetValue()); }
  // Waits for a load that succeeds. A failed one leaves the placeholder in place, so this would
  // run into its time limit; the failure test waits for the error box instead.
  bool esperar_carga() {
    return esperar_ate([&] { return status() != "Carregando..."; });
  }
  std::string valor(const std::string& nome) { return ui::utf8(campo(painel_, nome)->GetValue()); }
  // Presses `rotulo_botao` and answers the box that follows, once it has come.
  CaixaVista clicar_e_responder(const std::string& rotulo_botao, int resposta = wxID_OK) {
    CaixaVista vista;
    // The box may come well after the click, once the server has answered, so the wait is part of
    // the step. A message that is no longer empty is the sign that the handler has seen the box.
    auto passo = [&] {
      clicar(botao(painel_, rotulo_botao));
      esperar_ate([&] { return !vista.mensagem.empty(); });
    };
    wxTEST_DIALOG(passo(), RespostaCaixa(resposta, &vista));
    return vista;
  }

  static inline std::unique_ptr<ServidorComEmail> email_;
  TelaConfiguracoes* painel_ = nullptr;
};

TEST_F(TelaConfiguracoesTeste, CarregaSalvaETestaComOServidorDeVerdade) {
  // Comes before signing in, so that the account is created on the server that can send mail.
  usar_servidor(email_->servidor->url());
  entrar_com_conta_nova();
  ASSERT_NE(abrir(), nullptr);
  EXPECT_EQ(painel_->GetBackgroundColour(), ui::COR_FUNDO);
  EXPECT_EQ(wxWindow::FindFocus(), botao(painel_, "← Mochila"));
  for (const char* texto : {"Configurações", "SEU PERFIL", "ENVIO DE E-MAIL (PARA PROFESSORES)", "CONTA"})
    EXPECT_NE(texto_fixo(painel_, texto), nullptr) << texto;
  auto* secao = texto_fixo(painel_, "SEU PERFIL");
  EXPECT_EQ(secao->GetForegroundColour(), ui::COR_TEXTO_SECUNDARIO);
  EXPECT_EQ(secao->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_NE(botao(painel_, "Abrir myaccount.google.com/apppasswords"), nullptr);
  EXPECT_NE(campo(painel_,
                  "Use um e-mail do Gmail e gere uma senha de app de 16 caracteres em "
                  "myaccount.google.com/apppasswords. Essa chave é diferente da senha normal da conta."),
            nullptr);
  EXPECT_TRUE(campo(painel_, kChave)->HasFlag(wxTE_PASSWORD));
  // The long names are for assistive technology and must not also appear as hints inside the
  // fields.
  for (const auto& nome : {kNome, kProfessor, kRemetente, kChave})
    EXPECT_EQ(ui::utf8(campo(painel_, nome)->GetHint()), "") << nome;

  ASSERT_TRUE(esperar_carga());
  EXPECT_EQ(status(), kSemChave);
  // The status text's accessible name follows what it shows.
  EXPECT_EQ(ui::utf8(status_chave()->GetName()), kSemChave);

  // The blanks around both values are typed on purpose; the stored profile below must come back
  // without them.
  escrever(campo(painel_, kNome), "  Ana Júlia  ");
  escrever(campo(painel_, kProfessor), "prof@escola.test ");
  auto perfil = clicar_e_responder("Salvar");
  EXPECT_EQ(perfil.titulo, "Lumaris");
  EXPECT_EQ(perfil.mensagem, "Perfil salvo!");
  // Asks the server directly, since the fields on the screen would show the typed text even if
  // nothing had been stored.
  auto salvo = get("conta/configuracoes.php")["configuracoes"];
  EXPECT_EQ(salvo["nomeAluno"], "Ana Júlia");
  EXPECT_EQ(salvo["emailProfessorPadrao"], "prof@escola.test");

  escrever(campo(painel_, kRemetente), " aluno@gmail.test ");
  escrever(campo(painel_, kChave), "abcd efgh ijkl mnop");  // as Google shows it, four groups of four
  auto email = clicar_e_responder("Salvar configurações de e-mail");
  EXPECT_EQ(email.mensagem, "Configurações de e-mail salvas!");
  // A saved key is not left on the screen; from here on its presence shows only in the status
  // text.
  EXPECT_EQ(valor(kChave), "");
  // The reload after the box brings the key's status and every field back from the server.
  ASSERT_TRUE(esperar_ate([&] { return status() == kJaTemChave; }));
  EXPECT_EQ(ui::utf8(status_chave()->GetName()), kJaTemChave);
  EXPECT_EQ(valor(kRemetente), "aluno@gmail.test");
  EXPECT_EQ(valor(kNome), "Ana Júlia");

  // Relies on the address and key saved just above, which the server uses to sign in to the mail
  // receiver.
  auto teste = clicar_e_responder("Enviar e-mail de teste");
  EXPECT_EQ(teste.titulo, "Lumaris");
  EXPECT_EQ(teste.mensagem, "E-mail de teste enviado! Confira sua caixa de entrada.");
  auto recebidas = email_->smtp.recebidas();
  ASSERT_EQ(recebidas.size(), 1u);
  // Sent with the key typed in groups, once its blanks were gone.
  EXPECT_TRUE(recebidas[0]["autenticado"]);
  EXPECT_EQ(recebidas[0]["para"], Json::array({"aluno@gmail.test"}));
  EXPECT_EQ(recebidas[0]["de_nome"], "Ana Júlia");
}

TEST_F(TelaConfiguracoesTeste, ChecagensNaOrdemEOQueVaiParaOBackend) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  // Loading and saving share one path, so a single handler tells them apart by method. The GET
  // answer is deliberately uneven: a null name must show as an empty field, and a key flag of 0, a
  // number and not a boolean, must read as no key.
  backend.responder("conta/configuracoes.php", [](const BackendRoteirizado::Pedido& pedido) {
    if (pedido.metodo == "GET")
      return std::pair<int, Json>(
          200, {{"sucesso", true},
                {"configuracoes",
                 {{"nomeAluno", nullptr}, {"emailRemetente", "a@gmail.com"}, {"temChaveApp", 0}}}});
    return std::pair<int, Json>(200, {{"sucesso", true}});
  });
  backend.responder("email/testar.php", 200, {{"sucesso", true}});
  ASSERT_NE(abrir(), nullptr);
  ASSERT_TRUE(esperar_carga());
  EXPECT_EQ(status(), kSemChave);
  EXPECT_EQ(valor(kNome), "");
  EXPECT_EQ(valor(kRemetente), "a@gmail.com");

  struct Caso {
    const char* remetente;
    const char* chave;
    const char* erro;     // empty: sent
    const char* enviada;  // the chaveApp that went out
  };
  // Blanks are dropped before the key is counted: "abcd efgh ijkl mno" leaves 15 characters and
  // "abcd efgh ijkl mnopq" leaves 17, so both are refused, while four blanks leave an empty key,
  // which is sent as such and keeps the current one. In the second row address and key are both
  // bad, and the address is the one reported.
  const Caso casos[] = {
      {"", "", "Digite o e-mail que vai usar pra enviar.", ""},
      {"  ", "abcdefghijklmno", "Digite o e-mail que vai usar pra enviar.", ""},
      {"a@gmail.com", "abcd efgh ijkl mno",
       "A chave de app deve ter exatamente 16 caracteres (ou deixe em branco pra manter a atual).", ""},
      {"a@gmail.com", "abcd efgh ijkl mnopq",
       "A chave de app deve ter exatamente 16 caracteres (ou deixe em branco pra manter a atual).", ""},
      {"a@gmail.com", "    ", "", ""},
      {" b@gmail.com ", "abcd efgh ijkl mnop", "", "abcdefghijklmnop"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.remetente) + "/" + c.chave);
    escrever(campo(painel_, kRemetente), c.remetente);
    escrever(campo(painel_, kChave), c.chave);
    // Marks where this round's requests begin. With 1 request so far, the save lands at index 1
    // and the reload at index 2; a refused case must leave the count at 1.
    const auto antes = backend.pedidos("conta/configuracoes.php").size();
    auto vista = clicar_e_responder("Salvar configurações de e-mail");
    // True when the text has a first character, that is, when this case expects an error.
    if (*c.erro) {
      EXPECT_EQ(vista.titulo, "Ops");
      EXPECT_EQ(vista.mensagem, c.erro);
      EXPECT_EQ(valor(kChave), c.chave);  // kept as typed
      EXPECT_EQ(backend.pedidos("conta/configuracoes.php").size(), antes);
      continue;
    }
    EXPECT_EQ(vista.mensagem, "Configurações de e-mail salvas!");
    // Waits for the reload too and not just the save. Otherwise a late GET could be counted in the
    // next round or overwrite what that round types.
    ASSERT_TRUE(esperar_ate([&] { return backend.pedidos("conta/configuracoes.php").size() >= antes + 2; }));
    auto pedidos = backend.pedidos("conta/configuracoes.php");
    const auto& post = pedidos[antes];
    EXPECT_EQ(post.metodo, "POST");
    EXPECT_EQ(post.corpo.dump(),
              Json({{"emailRemetente", regras::aparar(c.remetente)}, {"chaveApp", c.enviada}}).dump());
    EXPECT_EQ(pedidos[antes + 1].metodo, "GET");  // the reload
  }

  // The test e-mail goes to the address typed now, saved or not.
  escrever(campo(painel_, kRemetente), "");
  EXPECT_EQ(clicar_e_responder("Enviar e-mail de teste").mensagem, "Salve seu e-mail de envio primeiro.");
  // The empty address is stopped on the screen, before any request.
  EXPECT_TRUE(backend.pedidos("email/testar.php").empty());
  escrever(campo(painel_, kRemetente), " outro@gmail.com ");
  clicar_e_responder("Enviar e-mail de teste");
  ASSERT_EQ(backend.pedidos("email/testar.php").size(), 1u);
  EXPECT_EQ(backend.pedidos("email/testar.php")[0].corpo, Json({{"destinatario", "outro@gmail.com"}}));
}

TEST_F(TelaConfiguracoesTeste, FalhasMostramOTextoDoServidor) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  // The same failure answers both the load and the save, as they share the path.
  backend.responder("conta/configuracoes.php", 500, {{"sucesso", false}, {"erro", "Banco fora do ar."}});
  backend.responder(
      "email/testar.php", 502,
      {{"sucesso", false}, {"erro", "O servidor de e-mail recusou seu e-mail e a chave de app."}});
  CaixaVista carga;
  // Opening the screen is what raises the box here, so abrir() has to run inside the step, with
  // the handler already in place.
  auto passo = [&] {
    abrir();
    esperar_ate([&] { return !carga.mensagem.empty(); });
  };
  wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &carga));
  EXPECT_EQ(carga.titulo, "Ops");
  EXPECT_EQ(carga.mensagem, "Banco fora do ar.");
  // No key status is claimed when none could be read.
  EXPECT_EQ(status(), "Carregando...");

  escrever(campo(painel_, kRemetente), "a@gmail.com");
  escrever(campo(painel_, kChave), "abcdefghijklmnop");
  auto falha = clicar_e_responder("Salvar configurações de e-mail");
  EXPECT_EQ(falha.mensagem, "Banco fora do ar.");
  // Unlike after a successful save, the key stays in its field, so the student can try again
  // without retyping it.
  EXPECT_EQ(valor(kChave), "abcdefghijklmnop");
  EXPECT_EQ(clicar_e_responder("Enviar e-mail de teste").mensagem,
            "O servidor de e-mail recusou seu e-mail e a chave de app.");
}

TEST_F(TelaConfiguracoesTeste, SairPerguntaEVoltaAoLogin) {
  entrar_com_conta_nova();
  ASSERT_NE(abrir(), nullptr);
  ASSERT_TRUE(esperar_carga());
  CaixaVista pergunta;
  // Answering "No" must change nothing: the same panel stays up and the session keeps its name.
  wxTEST_DIALOG(clicar(botao(painel_, "Sair da conta")), RespostaCaixa(wxID_NO, &pergunta));
  EXPECT_EQ(pergunta.titulo, "Sair da conta");
  EXPECT_EQ(pergunta.mensagem, "Tem certeza que quer sair?");
  EXPECT_EQ(tela<TelaConfiguracoes>(), painel_);
  EXPECT_FALSE(auth.nome().empty());

  wxTEST_DIALOG(clicar(botao(painel_, "Sair da conta")), RespostaCaixa(wxID_YES));
  EXPECT_NE(esperar_tela<TelaLogin>(), nullptr);
  // The next start finds no session to resume.
  EXPECT_FALSE(auth.carregar_sessao_salva());

  // The sign-out above ended the session, so the navigation check needs a new account.
  entrar_com_conta_nova();
  janela_->ir_para_dashboard();
  ASSERT_TRUE(esperar_lista_carregada());
  clicar(botao(janela_->painel_atual(), "Config."));
  ASSERT_NE(tela<TelaConfiguracoes>(), nullptr);
  clicar(botao(janela_->painel_atual(), "← Mochila"));
  EXPECT_NE(tela<TelaDashboard>(), nullptr);
}

}  // namespace
}  // namespace lumaris::teste
