// The sign-in screen against the real identity service of lumaris-server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "apoio_telas.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_login.h"

namespace lumaris::teste {
namespace {

// This text is the name of the password control, which is how campo() finds it, so it has to match
// the screen exactly.
const std::string ROTULO_SENHA = "Senha (mínimo 6 caracteres)";

// Each test starts on a freshly opened login screen. `login_` and `status_` are plain pointers to
// windows that belong to the main window: they serve while that screen is shown and must not be
// used once a sign-in has led to the dashboard.
class TelaLoginTeste : public TelaTeste {
 protected:
  void SetUp() override {
    TelaTeste::SetUp();
    abrir_login();
  }

  void abrir_login() {
    janela_->ir_para_login();
    login_ = tela<TelaLogin>();
    ASSERT_NE(login_, nullptr);
    // The status line is recognised by its position as the last static text of the screen. A
    // static text added after it would make the status checks read the wrong control.
    status_ = todos<wxStaticText>(login_).back();
  }

  // An account that exists on the server but is not signed in.
  std::string conta_existente() {
    std::string email = email_novo();
    auth.criar_conta("Aluna Teste", email, "segredo123");
    // Creating the account also signs it in, so the session is ended here; the test then has to
    // sign in through the screen.
    auth.sair();
    return email;
  }

  wxTextCtrl* nome() { return campo(login_, "Seu nome"); }
  wxTextCtrl* email() { return campo(login_, "Email"); }
  wxTextCtrl* senha() { return campo(login_, ROTULO_SENHA); }
  wxButton* acao() {
    // The same button carries a different label in each mode, so the lookup tries the sign-in
    // label first and then the creation label. The switch button below is found the same way.
    if (auto* b = botao(login_, "Entrar")) return b;
    return botao(login_, "Criar conta");
  }
  wxButton* alternar() {
    if (auto* b = botao(login_, "Não tem conta? Criar uma agora")) return b;
    return botao(login_, "Já tem conta? Entrar");
  }
  void modo_criar(bool criar) {
    // "Criar conta" is present in creation mode alone, so its presence tells the current mode. The
    // switch is clicked when that differs from the wanted mode, and asking for the mode already
    // shown does nothing.
    if ((botao(login_, "Criar conta") != nullptr) != criar) clicar(alternar());
  }
  void preencher(const std::string& n, const std::string& e, const std::string& s) {
    nome()->SetValue(ui::wx(n));
    email()->SetValue(ui::wx(e));
    senha()->SetValue(ui::wx(s));
  }
  std::string status() {
    std::string texto = rotulo(status_);
    // The label can be broken over several lines to fit the window. Turning the breaks into spaces
    // lets the tests compare with the plain sentence.
    std::replace(texto.begin(), texto.end(), '\n', ' ');
    return texto;
  }
  wxColour cor() { return status_->GetForegroundColour(); }
  bool esperar_fim_do_pedido() {
    // The order of the two conditions matters: after a successful sign-in the login screen is
    // gone, and acao() would search through a pointer to it. The first condition ends the check
    // before that happens.
    return esperar_ate([&] { return !tela<TelaLogin>() || acao()->IsEnabled(); });
  }

  TelaLogin* login_ = nullptr;
  wxStaticText* status_ = nullptr;
};

TEST_F(TelaLoginTeste, MontagemEOrdemDoTeclado) {
  EXPECT_EQ(login_->GetBackgroundColour(), ui::COR_FUNDO);
  // The expected labels are in the order in which the controls are found on the screen, so moving
  // a button fails here.
  EXPECT_EQ(rotulos_dos_botoes(login_),
            (std::vector<std::string>{"Entrar com Google", "Entrar", "Não tem conta? Criar uma agora",
                                      "Esqueci minha senha"}));
  std::vector<std::string> nomes;
  for (auto* c : todos<wxTextCtrl>(login_)) nomes.push_back(c->GetName().utf8_string());
  // The name field is listed although sign-in mode hides it: it exists from the start and is
  // merely shown or hidden by the switch.
  EXPECT_EQ(nomes, (std::vector<std::string>{"Seu nome", "Email", ROTULO_SENHA}));
  EXPECT_FALSE(nome()->IsShownOnScreen());
  EXPECT_TRUE(senha()->HasFlag(wxTE_PASSWORD));
  EXPECT_EQ(status(), "");
  EXPECT_EQ(cor(), ui::COR_ERRO);

  auto* titulo = texto_fixo(login_, "Lumaris");
  ASSERT_NE(titulo, nullptr);
  EXPECT_EQ(titulo->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(titulo->GetForegroundColour(), ui::COR_TEXTO);
  ASSERT_NE(texto_fixo(login_, "Suas anotações e tarefas escolares, organizadas e sempre com você."),
            nullptr);
  ASSERT_NE(texto_fixo(login_, "ou, com email e senha"), nullptr);
  EXPECT_EQ(texto_fixo(login_, "ou, com email e senha")->GetForegroundColour(), ui::COR_TEXTO_SECUNDARIO);

  // After navigation the focus is on the first control, where Tab order begins.
  EXPECT_EQ(wxWindow::FindFocus(), botao(login_, "Entrar com Google"));
}

TEST_F(TelaLoginTeste, ValidacaoMostraMensagemSemPedido) {
  struct Caso {
    bool criar;
    const char* nome;
    const char* email;
    const char* senha;
    const char* mensagem;
  } casos[] = {
      {false, "", "   ", "segredo123", "Preencha email e senha."},
      {false, "", "a@escola.test", "", "Preencha email e senha."},
      {false, "", "a@escola.test", "12345", "A senha precisa ter pelo menos 6 caracteres."},
      {true, "", "a@escola.test", "12345", "A senha precisa ter pelo menos 6 caracteres."},
      {true, "   ", "a@escola.test", "123456", "Digite seu nome."},
  };
  // The table also fixes the order of the checks. In the fourth case both the name and the
  // password are wrong, and the message is about the password; "123456" has exactly six
  // characters, so the fifth case gets past the length and reaches the name.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.mensagem);
    modo_criar(caso.criar);
    preencher(caso.nome, caso.email, caso.senha);
    clicar(acao());
    // A request would have shown its busy text and disabled the button at once.
    EXPECT_EQ(status(), caso.mensagem);
    EXPECT_TRUE(acao()->IsEnabled());
    EXPECT_EQ(cor(), ui::COR_ERRO);
  }
  // Enter acts only in the password field.
  preencher("", "", "");
  // The last case left creation mode on and "Digite seu nome." in the status. If Enter in the
  // e-mail field submitted, the now empty fields would change that text; the password field does
  // change it, which also shows that missing e-mail or password is reported before a missing name.
  digitar_enter(email());
  EXPECT_EQ(status(), "Digite seu nome.");
  digitar_enter(senha());
  EXPECT_EQ(status(), "Preencha email e senha.");
}

TEST_F(TelaLoginTeste, EntrarComEnterVaiParaOsCadernos) {
  const std::string conta = conta_existente();
  // Blanks around the e-mail are dropped; a six-character password passes.
  preencher("", "  " + conta + "\t", "segredo123");
  digitar_enter(senha());
  // These three checks come straight after Enter, before the event loop can deliver the answer, so
  // they see the state while the request is under way.
  EXPECT_EQ(status(), "Entrando...");
  EXPECT_EQ(cor(), ui::COR_TEXTO_SECUNDARIO);
  EXPECT_FALSE(acao()->IsEnabled());
  EXPECT_NE(esperar_tela<TelaDashboard>(), nullptr);
  EXPECT_EQ(auth.nome(), "Aluna Teste");
}

TEST_F(TelaLoginTeste, FalhaReabilitaEMostraEmVermelho) {
  const std::string conta = conta_existente();
  preencher("", conta, "senha-errada");
  clicar(acao());
  ASSERT_TRUE(esperar_fim_do_pedido());
  // The pointer must be the same one: a failed sign-in keeps the screen that holds the typed text
  // and does not open a new one.
  ASSERT_EQ(tela<TelaLogin>(), login_);
  EXPECT_NE(status(), "");
  // The wording comes from the failed request, so the test asks just that it is neither empty nor
  // the leftover busy text.
  EXPECT_NE(status(), "Entrando...");
  EXPECT_EQ(cor(), ui::COR_ERRO);
  EXPECT_EQ(ui::utf8(email()->GetValue()), conta);
  EXPECT_EQ(ui::utf8(senha()->GetValue()), "senha-errada");

  // Only the password is typed again; the second attempt relies on the e-mail that survived the
  // failure.
  senha()->SetValue("segredo123");
  clicar(acao());
  EXPECT_EQ(status(), "Entrando...");
  EXPECT_EQ(cor(), ui::COR_TEXTO_SECUNDARIO);
  EXPECT_NE(esperar_tela<TelaDashboard>(), nullptr);
}

TEST_F(TelaLoginTeste, CriarContaMantemOsCamposEEnviaSemBrancos) {
  preencher("", "ana@", "123");
  senha()->SetValue("1234");
  // A message is produced first so that the switch below has something to clear.
  clicar(acao());
  ASSERT_EQ(status(), "A senha precisa ter pelo menos 6 caracteres.");

  clicar(alternar());
  EXPECT_TRUE(nome()->IsShownOnScreen());
  EXPECT_NE(botao(login_, "Criar conta"), nullptr);
  EXPECT_NE(botao(login_, "Já tem conta? Entrar"), nullptr);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(ui::utf8(email()->GetValue()), "ana@");

  // The name typed, hidden by switching back, is still what the creation sends.
  nome()->SetValue(ui::wx("  Ana Souza  "));
  // Switching to sign-in and back again must keep the hidden name, because nothing types it again
  // before the account is created.
  clicar(alternar());
  EXPECT_FALSE(nome()->IsShownOnScreen());
  EXPECT_NE(botao(login_, "Entrar"), nullptr);
  clicar(alternar());

  const std::string conta = email_novo();
  email()->SetValue(ui::wx(" " + conta + " "));
  // With its leading blank this password has six characters and passes; trimmed, it would have
  // five and be refused. It therefore shows that the password is not trimmed, while the e-mail and
  // the name are.
  senha()->SetValue(" 12345");
  digitar_enter(senha());
  EXPECT_EQ(status(), "Criando conta...");
  EXPECT_EQ(cor(), ui::COR_TEXTO_SECUNDARIO);
  ASSERT_NE(esperar_tela<TelaDashboard>(), nullptr);
  EXPECT_EQ(auth.nome(), "Ana Souza");
  // Signing out under the dashboard's first load would fail that load with a box.
  ASSERT_TRUE(esperar_lista_carregada());

  // The password went with its leading blank, and the e-mail without its blanks.
  auth.sair();
  // Signing in directly with the expected values asks the server what it really stored.
  EXPECT_NO_THROW(auth.entrar(conta, " 12345"));
}

TEST_F(TelaLoginTeste, RedefinicaoDeSenhaEAsCores) {
  clicar(botao(login_, "Esqueci minha senha"));
  EXPECT_EQ(status(), "Digite seu email no campo acima primeiro.");
  EXPECT_EQ(cor(), ui::COR_ERRO);

  email()->SetValue(ui::wx(" " + conta_existente() + " "));
  clicar(botao(login_, "Esqueci minha senha"));
  // The reset shows no busy text and leaves the action button enabled, so right after the click
  // the old message is still there. That is why the wait below looks for the status to change.
  EXPECT_EQ(status(), "Digite seu email no campo acima primeiro.");
  EXPECT_TRUE(acao()->IsEnabled());
  ASSERT_TRUE(esperar_ate([&] { return status() != "Digite seu email no campo acima primeiro."; }));
  EXPECT_EQ(status(), "Enviamos um link de redefinição pro seu email.");
  EXPECT_EQ(cor(), wxColour(46, 125, 70));

  // A validation message keeps the colour of the last outcome.
  clicar(acao());
  EXPECT_EQ(status(), "Preencha email e senha.");
  EXPECT_EQ(cor(), wxColour(46, 125, 70));
}

TEST_F(TelaLoginTeste, RedefinicaoSemServicoMostraAFalhaEmVermelho) {
  // A loopback port with nobody listening on it.
  int soquete = socket(AF_INET, SOCK_STREAM, 0);
  // The structure starts zeroed, and port 0 makes the system choose a free port. getsockname reads
  // back which one, and closing the socket leaves that port without a listener, so the request
  // fails to connect.
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(soquete, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  socklen_t tamanho = sizeof endereco;
  getsockname(soquete, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
  close(soquete);
  Configuracao cfg;
  // The port is held in network byte order and has to be converted before it is written into the
  // address.
  cfg.IDENTITY_URL = "http://127.0.0.1:" + std::to_string(ntohs(endereco.sin_port)) + "/v1/accounts";
  cfg.TOKEN_URL = cfg.IDENTITY_URL;
  auth.configurar(cfg, std::filesystem::temp_directory_path() / "lumaris-c3-inexistente" / "sessao.json");

  email()->SetValue("ana@escola.test");
  clicar(botao(login_, "Esqueci minha senha"));
  // The status is empty before the click and this action has no busy text, so the first text to
  // appear is the outcome.
  ASSERT_TRUE(esperar_ate([&] { return status() != ""; }));
  EXPECT_NE(status(), "Enviamos um link de redefinição pro seu email.");
  EXPECT_EQ(cor(), ui::COR_ERRO);
  EXPECT_EQ(tela<TelaLogin>(), login_);
}

// Enter in the password field while the sign-in of the button is under way sends nothing more;
// once the answer is in, Enter signs in again.
TEST_F(TelaLoginTeste, EnterDuranteOPedidoNaoEntraDeNovo) {
  const std::string LOGIN = "/v1/accounts:signInWithPassword";
  ServidorRoteiro identidade;
  identidade.responder(LOGIN, 400, R"({"error": {"message": "INVALID_LOGIN_CREDENTIALS"}})");
  // The answer is held back, which keeps the first request open for as long as the test needs
  // instead of depending on timing.
  identidade.segurar(LOGIN);
  PastaTemporaria pasta;
  auth.configurar(configuracao_para(identidade.url()), pasta.caminho() / "sessao.json");

  preencher("", "a@b.c", "segredo123");
  clicar(acao());
  // The request must have reached the server before Enter is pressed; otherwise the two presses
  // might not fall inside a request under way.
  identidade.esperar_chegada(LOGIN);
  digitar_enter(senha());
  digitar_enter(senha());
  EXPECT_EQ(status(), "Entrando...");
  identidade.liberar(LOGIN);
  ASSERT_TRUE(esperar_fim_do_pedido());
  // Counted after the first request has ended: one click and two presses of Enter have produced a
  // single request.
  EXPECT_EQ(identidade.contar(LOGIN), 1);
  EXPECT_EQ(cor(), ui::COR_ERRO);

  digitar_enter(senha());
  ASSERT_TRUE(esperar_ate([&] { return identidade.contar(LOGIN) == 2; }));
  // The second request is allowed to finish before the local server and the temporary folder it
  // uses are destroyed at the end of the test.
  ASSERT_TRUE(esperar_fim_do_pedido());
}

}  // namespace
}  // namespace lumaris::teste
