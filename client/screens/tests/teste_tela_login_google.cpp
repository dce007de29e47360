// "Entrar com Google" on the login screen: a loopback stand-in for Google's device flow, and a
// lumaris-server that trusts its key set. The stand-in announces a one-second interval.
#include <cstdlib>
#include <fstream>

#include "apoio_telas.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/google_falso.h"
#include "lumaris_teste/servidor_local.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_login.h"

namespace lumaris::teste {
namespace {

const std::string CLIENTE = "cliente.apps.googleusercontent.com";
const GoogleFalso::Aluno ANA{"sub-ana", "ana.google@gmail.example", "Ana Google"};

struct Servicos {
  Servicos() {
    const auto arquivo = pasta.caminho() / "servidor.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the server below is started with it.
    std::ofstream(arquivo)
        << nlohmann::json{{"GOOGLE_CLIENT_IDS", {CLIENTE}}, {"GOOGLE_JWKS_URL", google.url_chaves()}}.dump();
    servidor = std::make_unique<ServidorLocal>(std::vector<std::string>{"--config", arquivo.string()});
  }
  PastaTemporaria pasta;
  GoogleFalso google{CLIENTE, 1};
  std::unique_ptr<ServidorLocal> servidor;
};

Servicos& servicos() {
  static Servicos s;
  return s;
}

class TelaLoginGoogleTeste : public TelaTeste {
 protected:
  void SetUp() override {
    TelaTeste::SetUp();
    google().reiniciar();
    // The log lives in the test's own folder, so it starts out missing, and what is read from it
    // was opened by this test.
    navegador_ = pasta_.caminho() / "navegador.log";
    setenv("LUMARIS_NAVEGADOR_LOG", navegador_.c_str(), 1);
    configurar(CLIENTE);
    janela_->ir_para_login();
    login_ = tela<TelaLogin>();
    ASSERT_NE(login_, nullptr);
    status_ = todos<wxStaticText>(login_).back();
  }
  void TearDown() override {
    TelaTeste::TearDown();
    google().liberar_dispositivo();
  }

  static GoogleFalso& google() { return servicos().google; }
  void configurar(const std::string& client_id) {
    const std::string url = servicos().servidor->url();
    Configuracao cfg;
    cfg.BASE_URL = url + "/orvane/api";
    cfg.IDENTITY_URL = url + "/v1/accounts";
    cfg.TOKEN_URL = url + "/v1/token";
    cfg.GOOGLE_CLIENT_ID = client_id;
    cfg.GOOGLE_CLIENT_SECRET = "segredo-do-cliente";
    cfg.GOOGLE_OAUTH_URL = google().url();
    auth.configurar(cfg, sessao());
  }
  std::filesystem::path sessao() const { return pasta_.caminho() / "sessao.json"; }

  wxButton* botao_google() { return botao(login_, "Entrar com Google"); }
  std::string status() {
    std::string texto = rotulo(status_);
    std::replace(texto.begin(), texto.end(), '\n', ' ');
    return texto;
  }
  // The confirmation dialog, wherever wx keeps it, unless it is on its way out.
  static wxDialog* dialogo() {
    // wxWidgets destroys top-level windows with a delay, so a dialog just closed can still be in
    // this list. Without the two deletion checks, a test that expects no dialog right after a
    // cancel could still find the old one.
    for (wxWindow* janela : wxTopLevelWindows) {
      auto* d = dynamic_cast<wxDialog*>(janela);
      if (d && d->GetTitle() == ui::wx("Confirmar login com Google") && !d->IsBeingDeleted() &&
          !wxTheApp->IsScheduledForDestruction(d))
        return d;
    }
    return nullptr;
  }
  wxDialog* esperar_dialogo() {
    wxDialog* d = nullptr;
    esperar_ate([&] { return (d = dialogo()) != nullptr; });
    return d;
  }
  std::string navegador() const { return ler_texto(navegador_); }
  static std::string ler_texto(const std::filesystem::path& arquivo) {
    // A file that does not exist reads as an empty string. The tests count on this: an empty
    // browser log means that no browser was opened.
    std::ifstream in(arquivo);
    std::stringstream texto;
    texto << in.rdbuf();
    return texto.str();
  }
  // Events for a while, to show that something does not happen.
  static void deixar_passar(std::chrono::milliseconds tempo) {
    // The condition is never true, so the wait lasts the full time while events go on being
    // handled.
    esperar_ate([] { return false; }, tempo);
  }

  PastaTemporaria pasta_;
  std::filesystem::path navegador_;
  TelaLogin* login_ = nullptr;
  wxStaticText* status_ = nullptr;
};

TEST_F(TelaLoginGoogleTeste, DialogoDoCodigoComNomeAcessivelEFoco) {
  clicar(botao_google());
  EXPECT_EQ(status(), "Preparando login com Google...");
  EXPECT_EQ(status_->GetForegroundColour(), ui::COR_TEXTO_SECUNDARIO);
  EXPECT_FALSE(botao_google()->IsEnabled());

  wxDialog* d = esperar_dialogo();
  ASSERT_NE(d, nullptr);
  const std::string url = google().url() + "/device";
  EXPECT_EQ(d->GetParent(), login_);
  EXPECT_FALSE(d->IsModal());
  EXPECT_EQ(d->GetSize(), d->GetBestSize());  // fitted, not the size it was created with
  EXPECT_NE(texto_fixo(d, "Uma aba abriu no seu navegador. Se não abrir sozinha, vá em " + url +
                              " e digite o código abaixo:"),
            nullptr);
  EXPECT_NE(texto_fixo(d, "Código de verificação"), nullptr);
  // Both texts are in text controls, the code first and the waiting message second, and the checks
  // below rely on that order.
  auto campos = todos<wxTextCtrl>(d);
  ASSERT_EQ(campos.size(), 2u);
  wxTextCtrl* codigo = campos[0];
  EXPECT_EQ(ui::utf8(codigo->GetValue()), google().ultimo_codigo());
  EXPECT_FALSE(codigo->IsEditable());
  EXPECT_EQ(ui::utf8(codigo->GetName()), "Uma aba abriu no seu navegador. Se não abrir sozinha, vá em " +
                                             url + " e digite o código. Código de verificação");
  EXPECT_EQ(ui::utf8(campos[1]->GetName()), "Aguardando você confirmar no navegador...");
  EXPECT_EQ(wxWindow::FindFocus(), codigo);
  long de = -1, ate = -1;
  // The selection must run from 0 to the last position: the whole code is selected when the dialog
  // opens and can be copied at once.
  codigo->GetSelection(&de, &ate);
  EXPECT_EQ(de, 0);
  EXPECT_EQ(ate, codigo->GetLastPosition());
  wxButton* cancelar = botao(d, "Cancelar login");
  ASSERT_NE(cancelar, nullptr);
  EXPECT_EQ(cancelar->GetId(), wxID_CANCEL);
  EXPECT_EQ(status(), "");
  // The log is waited for because the browser's entry may be written after the dialog has
  // appeared.
  EXPECT_TRUE(esperar_ate([&] { return navegador() == url + "\n"; })) << navegador();

  // Modeless: the e-mail form behind it stays usable.
  escrever(campo(login_, "Email"), "ana@escola.test");
  EXPECT_EQ(ui::utf8(campo(login_, "Email")->GetValue()), "ana@escola.test");

  clicar(cancelar);
  EXPECT_EQ(dialogo(), nullptr);
  EXPECT_TRUE(botao_google()->IsEnabled());
  // Cancelling frees the button at once but writes no message yet; the text arrives when the
  // worker ends, which is why it is waited for separately below.
  EXPECT_EQ(status(), "");
  // The worker notices at the top of its next cycle, after one more poll.
  ASSERT_TRUE(esperar_ate([&] { return status() == "Login cancelado."; }));
  EXPECT_EQ(status_->GetForegroundColour(), ui::COR_ERRO);
  EXPECT_EQ(tela<TelaLogin>(), login_);
}

TEST_F(TelaLoginGoogleTeste, EscapeEFecharCancelamComoOBotao) {
  for (const char* forma : {"Escape", "fechar"}) {
    SCOPED_TRACE(forma);
    clicar(botao_google());
    wxDialog* d = esperar_dialogo();
    ASSERT_NE(d, nullptr);
    if (std::string(forma) == "Escape") {
      wxKeyEvent tecla(wxEVT_CHAR_HOOK);
      tecla.m_keyCode = WXK_ESCAPE;
      // The key goes to the window that has the focus and travels up from there to the dialog, as
      // a real key press would.
      tecla.SetEventObject(wxWindow::FindFocus());
      wxWindow::FindFocus()->GetEventHandler()->ProcessEvent(tecla);
    } else {
      d->Close();
    }
    EXPECT_EQ(dialogo(), nullptr);
    EXPECT_TRUE(botao_google()->IsEnabled());
    EXPECT_EQ(wxWindow::FindFocus(), botao_google());
    ASSERT_TRUE(esperar_ate([&] { return status() == "Login cancelado."; }));
    const int polls = google().polls();
    // 1.5 seconds is longer than the one-second polling interval, so a flow that was still alive
    // would poll again in this time and change the count.
    deixar_passar(std::chrono::milliseconds(1500));
    EXPECT_EQ(google().polls(), polls);  // the flow has ended
  }
}

TEST_F(TelaLoginGoogleTeste, ConfirmadoNoNavegadorVaiParaOsCadernosMesmoDepoisDeCancelar) {
  clicar(botao_google());
  ASSERT_NE(esperar_dialogo(), nullptr);
  // The confirmation comes before the cancel. The worker polls once more before it looks at the
  // cancel, and that poll finds the sign-in confirmed, so the result is used and the dashboard
  // opens.
  google().confirmar(ANA);
  clicar(botao(dialogo(), "Cancelar login"));
  ASSERT_NE(esperar_tela<TelaDashboard>(), nullptr);
  EXPECT_EQ(dialogo(), nullptr);
  EXPECT_EQ(auth.nome(), "Ana Google");
  // The name is searched for in the session file as text, including the space after the colon, so
  // the check also depends on how the file is laid out.
  EXPECT_NE(ler_texto(sessao()).find(R"("nome": "Ana Google")"), std::string::npos);
  ASSERT_TRUE(esperar_lista_carregada());
}

TEST_F(TelaLoginGoogleTeste, RecusaNoNavegadorFechaODialogoEMostraEmVermelho) {
  clicar(botao_google());
  ASSERT_NE(esperar_dialogo(), nullptr);
  google().recusar();
  // The refusal is noticed at the next poll, so the test waits; the button being enabled again
  // marks the end of the flow.
  ASSERT_TRUE(esperar_ate([&] { return botao_google()->IsEnabled(); }));
  EXPECT_EQ(dialogo(), nullptr);
  EXPECT_EQ(status(), "Login cancelado ou recusado pelo Google (access_denied).");
  EXPECT_EQ(status_->GetForegroundColour(), ui::COR_ERRO);
  EXPECT_EQ(wxWindow::FindFocus(), botao_google());
}

TEST_F(TelaLoginGoogleTeste, SemClientIdAvisaNaHora) {
  configurar("COLE_AQUI");
  const int antes = google().pedidos_dispositivo();
  clicar(botao_google());
  ASSERT_TRUE(esperar_ate([&] { return botao_google()->IsEnabled(); }));
  EXPECT_EQ(
      status(),
      "O login com Google ainda não foi configurado nesse app. Veja o README.md pra criar o Client ID no "
      "Google Cloud.");
  EXPECT_EQ(status_->GetForegroundColour(), ui::COR_ERRO);
  EXPECT_EQ(dialogo(), nullptr);
  EXPECT_EQ(google().pedidos_dispositivo(), antes);
  EXPECT_EQ(navegador(), "");
}

// The code arrives after the screen was replaced: no dialog, no browser, and the flow stops.
TEST_F(TelaLoginGoogleTeste, CodigoQueChegaDepoisDaTelaNaoFazNada) {
  google().segurar_dispositivo();
  const int antes = google().pedidos_dispositivo();
  clicar(botao_google());
  // The screen may be replaced only once the request has arrived; earlier, the flow might not yet
  // be waiting for its code.
  ASSERT_TRUE(google().esperar_pedidos_dispositivo(antes + 1));
  janela_->ir_para_login();
  // Handling the pending events lets the replaced screen go away before the code is released.
  processar_eventos();
  const int polls = google().polls();
  google().liberar_dispositivo();
  deixar_passar(std::chrono::milliseconds(1500));
  EXPECT_EQ(dialogo(), nullptr);
  EXPECT_EQ(navegador(), "");
  EXPECT_EQ(google().polls(), polls);
  // The screen shown now is the new one, untouched.
  EXPECT_EQ(rotulo(todos<wxStaticText>(tela<TelaLogin>()).back()), "");
}

// A second press after a cancel: the first flow's late "Login cancelado." is not shown over
// the second flow, which goes on to sign in.
TEST_F(TelaLoginGoogleTeste, SegundoPedidoDepoisDeCancelarSoONovoAge) {
  clicar(botao_google());
  ASSERT_NE(esperar_dialogo(), nullptr);
  clicar(botao(dialogo(), "Cancelar login"));
  // Taken after the cancel, when the first flow still has a poll to make. Two more polls are then
  // one from each flow, for example from 1 to 3.
  const int polls = google().polls();
  clicar(botao_google());
  wxDialog* segundo = esperar_dialogo();
  ASSERT_NE(segundo, nullptr);
  // Both flows have polled once more: the first one has ended by its next cycle.
  ASSERT_TRUE(esperar_ate([&] { return google().polls() >= polls + 2; }));
  // A short extra time for the first flow's result to reach the screen, so that the checks below
  // would see it if it were shown.
  deixar_passar(std::chrono::milliseconds(300));
  // It must be the same dialog object: the end of the first flow may neither close it nor replace
  // it.
  EXPECT_EQ(dialogo(), segundo);
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(botao_google()->IsEnabled());

  google().confirmar(ANA);
  ASSERT_NE(esperar_tela<TelaDashboard>(), nullptr);
  EXPECT_EQ(auth.nome(), "Ana Google");
  ASSERT_TRUE(esperar_lista_carregada());
}

}  // namespace
}  // namespace lumaris::teste
