// The start-up sequence with real settings files, a real session manager, and the Auth Emulator
// or, for answers that must wait, a scripted identity service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/inicio.h"
#include "app/main_frame.h"
#include "backend/http.h"
#include "identity/auth_manager.h"
#include "lumaris_teste/servidor_local.h"
#include "lumaris_teste/servidor_roteiro.h"
#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris {
namespace {

using teste::CaixaVista;
using teste::PastaTemporaria;
using teste::RespostaCaixa;
using teste::ServidorRoteiro;

// Each case writes settings and, where needed, a saved session into a temporary folder, runs
// iniciar on them and checks the first screen, the window meanwhile and the files left behind. The
// Inicio fixture owns the folder, the scripted service and the session manager, and wraps the
// first screens so that it can tell when a background resume is over. Completions run only while
// events are pumped, hence the waits with esperar_ate. A case that holds the answer back must do
// so before abrir() and release it afterwards.
const char* const TOKEN = "/v1/token";
// Must stay equal to the text of the waiting screen in inicio.cpp, which conferir_espera compares
// with it.
const char* const TEXTO_ESPERA = "Entrando na sua conta...";

// Counts the connections made to it: the identity service for cases that must not call it.
class EscutaContadora {
 public:
  // The socket listens before the thread starts, so a connection made right after construction is
  // queued and still counted.
  EscutaContadora() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname then writes it back here in
    // network byte order, which ntohs undoes for the URL.
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&endereco), tamanho) != 0 ||
        ::listen(socket_, 16) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
      throw std::runtime_error("could not listen on loopback");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(endereco.sin_port));
    thread_ = std::thread([this] {
      while (!parar_) {
        pollfd espera{socket_, POLLIN, 0};
        // Waiting at most 50 ms per round lets the loop notice parar_; a blocking accept would
        // keep the destructor's join waiting if nobody connected.
        if (::poll(&espera, 1, 50) > 0) {
          const int conexao = ::accept(socket_, nullptr, nullptr);
          if (conexao >= 0) {
            // Counted before the close, so a client that sees its connection end finds it already
            // in the count.
            ++conexoes_;
            ::close(conexao);
          }
        }
      }
    });
  }
  // The thread must have ended before the socket is closed, as it polls that descriptor until then
  // and the number could be reused.
  ~EscutaContadora() {
    parar_ = true;
    thread_.join();
    ::close(socket_);
  }
  const std::string& url() const { return url_; }
  int conexoes() const { return conexoes_; }

 private:
  int socket_ = -1;
  std::string url_;
  // The flag and the counter are shared between the test's thread and the listener, so both are
  // atomic.
  std::atomic<bool> parar_{false};
  std::atomic<int> conexoes_{0};
  std::thread thread_;
};

// A first screen that remembers which way start-up went and whether the window was hidden then.
class TelaInicial : public wxPanel {
 public:
  // The visibility is read during construction: hidden when start-up builds the screen before
  // Show(), visible when the screen follows the waiting text.
  TelaInicial(wxWindow* pai, JanelaPrincipal&, std::string caminho)
      : wxPanel(pai), qual(std::move(caminho)), janela_oculta(!pai->IsShown()) {
    // A static text takes no keyboard focus, so focusing the screen has to land on the button
    // after it.
    new wxStaticText(this, wxID_ANY, ui::wx("Título"));
    botao = new wxButton(this, wxID_ANY, ui::wx(qual));
  }
  std::string qual;
  wxButton* botao;
  bool janela_oculta;
};

class TelaInicialQueFalha : public wxPanel {
 public:
  // By the time of the throw the wxPanel base is already a child of the window; unwinding destroys
  // it, so no half-built panel should remain there.
  TelaInicialQueFalha(wxWindow* pai, JanelaPrincipal&) : wxPanel(pai) {
    throw std::runtime_error("sem memória");
  }
};

// The order follows PrimeirasTelas, com_sessao first. Both members have the same type, so
// exchanging them would compile and invert the expected screens.
const PrimeirasTelas TELAS{[](JanelaPrincipal& j) { j.mostrar_tela<TelaInicial>(std::string("dashboard")); },
                           [](JanelaPrincipal& j) { j.mostrar_tela<TelaInicial>(std::string("login")); }};

// The temporary stream is closed at the end of its statement, so the content is written before the
// mode is set. chmod gives the exact mode, whatever the umask.
void gravar(const std::filesystem::path& arquivo, const std::string& conteudo, mode_t modo = 0644) {
  std::ofstream(arquivo, std::ios::binary) << conteudo;
  ::chmod(arquivo.c_str(), modo);
}

// Reads the raw bytes, so comparisons also catch changes of spacing or escapes. A file that cannot
// be opened gives an empty string.
std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << entrada.rdbuf();
  return texto.str();
}

class Inicio : public testing::Test {
 protected:
  // The order matters: the window goes first, then a held answer is released so that the worker
  // can end, and the last events let the deferred deletions happen.
  void TearDown() override {
    if (janela_) janela_->Destroy();
    // A resume still under way uses sessao_: it must be over before the fixture goes.
    identidade_.liberar(TOKEN);
    // Already true when no resume was started: abrir's own copies end with it, and a weak pointer
    // that was never set counts as expired.
    EXPECT_TRUE(teste::esperar_ate([&] { return telas_em_uso_.expired(); }));
    teste::processar_eventos();
  }
  // Takes effect at the next abrir(), because iniciar reads the settings file only once, at its
  // start.
  void configurar(const std::string& identidade, const std::string& token) {
    const nlohmann::json cfg = {
        {"FIREBASE_API_KEY", "chave-de-teste"}, {"IDENTITY_URL", identidade}, {"TOKEN_URL", token}};
    gravar(pasta_.caminho() / "configuracao.json", cfg.dump());
  }
  void configurar_roteiro() { configurar(identidade_.url() + "/v1/accounts", identidade_.url() + TOKEN); }
  // The first screens handed over hold a token of their own: once every copy of them is gone,
  // no completion of the resume is pending, and its worker has finished with sessao_.
  std::string abrir(const PrimeirasTelas& telas = TELAS) {
    auto uso = std::make_shared<int>();
    telas_em_uso_ = uso;
    // Each wrapper owns a copy of its screen function, because a completion may call it after
    // abrir() has returned and a temporary passed to it is gone.
    const PrimeirasTelas marcadas{[uso, f = telas.com_sessao](JanelaPrincipal& j) { f(j); },
                                  [uso, f = telas.sem_sessao](JanelaPrincipal& j) { f(j); }};
    std::ostringstream diagnostico;
    // The stream can be local: iniciar writes to it only before returning, and the background
    // resume does not capture it.
    janela_ = iniciar(pasta_.caminho(), sessao_, marcadas, diagnostico);
    return diagnostico.str();
  }
  // Null with no window, with no screen in it, or while the waiting text is the current screen, so
  // waiting for non-null means waiting for the first screen.
  TelaInicial* primeira() { return janela_ ? dynamic_cast<TelaInicial*>(janela_->painel_atual()) : nullptr; }
  // The window on screen with the waiting text, and no first screen yet; with `com_foco`, the
  // focus comes onto the text (events run meanwhile: only while the answer is held back).
  void conferir_espera(bool com_foco = true) {
    ASSERT_NE(janela_, nullptr);
    EXPECT_TRUE(janela_->IsShown());
    EXPECT_EQ(primeira(), nullptr);
    auto* texto = janela_->painel_atual()
                      ? teste::achar<wxTextCtrl>(janela_->painel_atual(), [](wxTextCtrl&) { return true; })
                      : nullptr;
    ASSERT_NE(texto, nullptr);
    EXPECT_EQ(ui::utf8(texto->GetValue()), TEXTO_ESPERA);
    // The name is checked besides the value because the waiting line is there for the screen
    // reader too.
    EXPECT_EQ(ui::utf8(texto->GetName()), TEXTO_ESPERA);
    if (com_foco) {
      EXPECT_TRUE(teste::esperar_ate([&] { return wxWindow::FindFocus() == texto; }));
    }
  }

  // Members are destroyed in reverse order, so the session manager goes before the service it
  // calls and the folder it writes to.
  PastaTemporaria pasta_;
  ServidorRoteiro identidade_;
  GerenciadorAutenticacao sessao_;
  JanelaPrincipal* janela_ = nullptr;
  std::weak_ptr<int> telas_em_uso_;
};

TEST_F(Inicio, SemSessaoUtilizavelAbreOLoginSemChamarARede) {
  struct Caso {
    const char* nome;
    std::function<void(const std::filesystem::path&)> preparar;
  };
  const std::vector<Caso> casos = {
      {"sem arquivo", [](const std::filesystem::path&) {}},
      {"não é JSON", [](const std::filesystem::path& s) { gravar(s, "{\"refresh_token\": "); }},
      {"não é objeto", [](const std::filesystem::path& s) { gravar(s, "[\"abc\"]"); }},
      {"sem refresh_token", [](const std::filesystem::path& s) { gravar(s, "{\"nome\": \"Ana\"}"); }},
      {"refresh_token vazio",
       [](const std::filesystem::path& s) { gravar(s, R"({"refresh_token": "", "nome": "Ana"})"); }},
      {"uma pasta no lugar", [](const std::filesystem::path& s) { std::filesystem::create_directory(s); }},
  };
  // One listener serves all the cases and its count is never reset, so a single call in an earlier
  // case would also fail the later ones.
  EscutaContadora identidade;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const auto arquivo = pasta_.caminho() / "sessao.json";
    // Clears a file or a folder alike, so each case starts from nothing.
    std::filesystem::remove_all(arquivo);
    caso.preparar(arquivo);
    const std::string antes = std::filesystem::is_regular_file(arquivo) ? ler(arquivo) : "";
    configurar(identidade.url() + "/v1/accounts", identidade.url() + "/v1/token");

    abrir();
    ASSERT_NE(primeira(), nullptr);
    EXPECT_EQ(primeira()->qual, "login");
    EXPECT_TRUE(primeira()->janela_oculta);
    EXPECT_TRUE(janela_->IsShown());
    EXPECT_EQ(identidade.conexoes(), 0);
    // With no file beforehand `antes` is empty, so a session file that start-up created with some
    // content would fail here too.
    if (std::filesystem::is_regular_file(arquivo)) {
      EXPECT_EQ(ler(arquivo), antes);
    }
    janela_->Destroy();
    // Cleared so that TearDown does not destroy the same window again.
    janela_ = nullptr;
  }
}

// The cases start from r-1, so finding r-2 in the file shows that the answer was saved.
const std::string RENOVACAO =
    R"({"id_token": "tok-2", "refresh_token": "r-2", "user_id": "u1", "expires_in": "3600"})";

std::string criar_conta_no_emulador(const std::string& url) {
  Requisicao pedido;
  pedido.url = url + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=chave-de-teste";
  pedido.cabecalhos = {{"Content-Type", "application/json"}};
  static int contas = 0;
  // The process id and a counter keep the accounts apart on a shared emulator: in process 4321 the
  // second call registers aluna4321-2.
  pedido.corpo = nlohmann::json{
      {"email", "aluna" + std::to_string(::getpid()) + "-" + std::to_string(++contas) + "@escola.test"},
      {"password", "segredo123"},
      {"returnSecureToken",
       true}}.dump();
  pedido.prazos = PRAZOS_IDENTIDADE;
  const Resposta resposta = enviar_avulsa(pedido, "");
  if (resposta.status != 200) throw std::runtime_error("signUp: " + resposta.corpo);
  return nlohmann::json::parse(resposta.corpo).at("refreshToken").get<std::string>();
}

TEST_F(Inicio, RenovacaoRecusadaAbreOLoginEDeixaOArquivo) {
  const std::string url = teste::url_emulador();
  configurar(url + "/identitytoolkit.googleapis.com/v1/accounts",
             url + "/securetoken.googleapis.com/v1/token");
  const std::string conteudo = R"({"refresh_token": "token-que-nao-existe", "nome": "Ana"})";
  gravar(pasta_.caminho() / "sessao.json", conteudo, 0600);

  abrir();
  // The answer is not held back here, so no events may be pumped: waiting for the focus could
  // already let the first screen replace the text.
  conferir_espera(false);
  ASSERT_TRUE(teste::esperar_ate([&] { return primeira() != nullptr; }));
  EXPECT_EQ(primeira()->qual, "login");
  EXPECT_EQ(sessao_.tomar_motivo_retomada(),
            "Não foi possível retomar seu último login. Sessão expirada. Entre novamente.");
  // A refused refresh leaves the saved login as it was, byte for byte.
  EXPECT_EQ(ler(pasta_.caminho() / "sessao.json"), conteudo);
}

TEST_F(Inicio, SessaoRetomadaAbreODashboardEReescreveOArquivo) {
  const std::string url = teste::url_emulador();
  configurar(url + "/identitytoolkit.googleapis.com/v1/accounts",
             url + "/securetoken.googleapis.com/v1/token");
  const std::string refresh_token = criar_conta_no_emulador(url);
  const auto arquivo = pasta_.caminho() / "sessao.json";
  // Written by hand with other spacing and a wider mode: the resume must rewrite both.
  gravar(arquivo, "{ \"nome\" : \"Jo\u00e3o\",\n  \"refresh_token\" : \"" + refresh_token + "\" }\n", 0644);

  abrir();
  conferir_espera(false);
  ASSERT_TRUE(teste::esperar_ate([&] { return primeira() != nullptr; }));
  EXPECT_EQ(primeira()->qual, "dashboard");
  // With a saved login the window is shown before the refresh, so this screen is built in a
  // visible window, unlike the login screen opened without one.
  EXPECT_FALSE(primeira()->janela_oculta);
  EXPECT_EQ(sessao_.nome(), "João");
  EXPECT_TRUE(teste::esperar_ate([&] { return wxWindow::FindFocus() == primeira()->botao; }));

  const std::string gravado = ler(arquivo);
  const auto lido = nlohmann::json::parse(gravado);
  const std::string novo_token = lido.at("refresh_token").get<std::string>();
  EXPECT_FALSE(novo_token.empty());
  // The file went in with the accented letter itself and the name first; it must come out with the
  // token first, single spaces and the letter as a JSON escape.
  EXPECT_EQ(gravado, "{\"refresh_token\": \"" + novo_token + "\", \"nome\": \"Jo\\u00e3o\"}");
  struct stat estado {};
  ASSERT_EQ(::stat(arquivo.c_str(), &estado), 0);
  // The mask drops the file-type bits and keeps the permissions, which must have narrowed from
  // 0644 to 0600.
  EXPECT_EQ(estado.st_mode & 0777, 0600u);
}

TEST_F(Inicio, ConfiguracaoComErroParaAntesDeCriarAJanela) {
  gravar(pasta_.caminho() / "configuracao.json", R"({"BASE_URL": "http://exemplo.com.br/api"})");
  const size_t janelas_antes = wxTopLevelWindows.size();
  CaixaVista caixa;
  std::string diagnostico;
  // wxTEST_DIALOG answers the modal box in the user's place; otherwise abrir() would not return.
  wxTEST_DIALOG(diagnostico = abrir(), RespostaCaixa(wxID_OK, &caixa));

  EXPECT_EQ(janela_, nullptr);
  EXPECT_EQ(wxTopLevelWindows.size(), janelas_antes);
  EXPECT_NE(diagnostico.find("Erro: "), std::string::npos) << diagnostico;
  EXPECT_NE(diagnostico.find("BASE_URL"), std::string::npos) << diagnostico;
  EXPECT_EQ(caixa.titulo, "Ops");
  EXPECT_NE(caixa.mensagem.find("BASE_URL"), std::string::npos) << caixa.mensagem;
  EXPECT_EQ(caixa.estilo & wxICON_MASK, wxICON_ERROR);
}

TEST_F(Inicio, AvisoDaConfiguracaoNoDiagnosticoEOProgramaAbre) {
  // Unreadable JSON counts as a warning, not an error, so start-up goes on and, with no saved
  // session, reaches the login screen.
  gravar(pasta_.caminho() / "configuracao.json", "isto não é JSON");
  const std::string diagnostico = abrir();
  EXPECT_NE(diagnostico.find("Aviso: "), std::string::npos) << diagnostico;
  ASSERT_NE(primeira(), nullptr);
  EXPECT_EQ(primeira()->qual, "login");
  EXPECT_TRUE(teste::esperar_ate([&] { return wxWindow::FindFocus() == primeira()->botao; }));
}

TEST_F(Inicio, PrimeiraTelaQueFalhaMostraAErroAntesEAbreSoOFundo) {
  const PrimeirasTelas falhas{[](JanelaPrincipal& j) { j.mostrar_tela<TelaInicialQueFalha>(); },
                              [](JanelaPrincipal& j) { j.mostrar_tela<TelaInicialQueFalha>(); }};
  // The failure report prints its stack straight to the standard error descriptor. The capture
  // redirects that descriptor, which keeps the expected report out of the test output.
  testing::internal::CaptureStderr();
  CaixaVista caixa;
  // Starts as true so that the check below fails if the box never came up.
  bool visivel_na_caixa = true;
  wxTEST_DIALOG(abrir(falhas), teste::RespostaDialogo<wxMessageDialog>([&](wxMessageDialog& d) {
                  caixa.mensagem = ui::utf8(d.GetMessage());
                  visivel_na_caixa = std::any_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                                                 [](wxWindow* w) { return w->IsShown(); });
                  return wxID_OK;
                }));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(janela_, nullptr);
  EXPECT_FALSE(visivel_na_caixa);
  EXPECT_NE(caixa.mensagem.find("sem memória"), std::string::npos);
  EXPECT_TRUE(janela_->IsShown());
  EXPECT_EQ(janela_->painel_atual(), nullptr);
  EXPECT_TRUE(janela_->GetChildren().empty());
}

// A first screen that fails after the waiting text: the box over the window, then the window
// with its background only, as when it fails before the window is shown.
TEST_F(Inicio, PrimeiraTelaQueFalhaDepoisDaEsperaTiraOTextoDeEspera) {
  configurar_roteiro();
  identidade_.responder(TOKEN, 200, RENOVACAO);
  gravar(pasta_.caminho() / "sessao.json", R"({"refresh_token": "r-1", "nome": "Ana"})", 0600);
  const PrimeirasTelas falhas{[](JanelaPrincipal& j) { j.mostrar_tela<TelaInicialQueFalha>(); },
                              [](JanelaPrincipal& j) { j.mostrar_tela<TelaInicialQueFalha>(); }};
  // Held before start-up, so the answer cannot arrive while conferir_espera pumps events.
  identidade_.segurar(TOKEN);
  abrir(falhas);
  conferir_espera();
  identidade_.esperar_chegada(TOKEN);
  // The answer is let go now; its completion runs only inside the events pumped below.
  identidade_.liberar(TOKEN);
  testing::internal::CaptureStderr();
  CaixaVista caixa;
  wxTEST_DIALOG(teste::esperar_ate([&] { return !caixa.mensagem.empty(); }),
                teste::RespostaDialogo<wxMessageDialog>([&](wxMessageDialog& d) {
                  caixa.mensagem = ui::utf8(d.GetMessage());
                  return wxID_OK;
                }));
  testing::internal::GetCapturedStderr();
  EXPECT_NE(caixa.mensagem.find("sem memória"), std::string::npos);
  EXPECT_TRUE(janela_->IsShown());
  // Already null here: the box is closed inside the completion, which then takes the waiting
  // screen off before control returns to the wait.
  EXPECT_EQ(janela_->painel_atual(), nullptr);
  // The retired screen is deleted later, so the children have to be waited for, unlike the current
  // screen.
  EXPECT_TRUE(teste::esperar_ate([&] { return janela_->GetChildren().empty(); }));
}

// A slow identity service: the window is on screen with the waiting text for as long as the
// refresh answer is held back, and the answer alone decides the first screen.
TEST_F(Inicio, RetomadaLentaMostraAEsperaEAbreATelaQueARespostaDecide) {
  struct Caso {
    const char* nome;
    int status;
    std::string corpo;
    const char* tela;
    // The reason without the sentence put before it in the check below; empty when the resume
    // succeeds.
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"renovada", 200, RENOVACAO, "dashboard", ""},
      {"recusada", 400, R"({"error": {"code": 400, "message": "TOKEN_EXPIRED"}})", "login",
       "Sessão expirada. Entre novamente."},
      {"não é JSON", 502, "<html>Bad Gateway</html>", "login",
       "Não foi possível conectar ao servidor de login. Verifique sua internet."},
  };
  configurar_roteiro();
  const auto arquivo = pasta_.caminho() / "sessao.json";
  const std::string conteudo = R"({"refresh_token": "r-1", "nome": "Ana"})";
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    identidade_.responder(TOKEN, caso.status, caso.corpo);
    // Needed in every round, because the previous one ended by letting the answers go.
    identidade_.segurar(TOKEN);
    gravar(arquivo, conteudo, 0600);

    abrir();
    conferir_espera();
    identidade_.esperar_chegada(TOKEN);
    // Held back for a while: nothing but the waiting text, whatever happens meanwhile.
    teste::esperar_ate([] { return false; }, std::chrono::milliseconds(300));
    conferir_espera();
    EXPECT_NE(identidade_.ultimo(TOKEN).corpo.find("refresh_token=r-1"), std::string::npos);

    identidade_.liberar(TOKEN);
    ASSERT_TRUE(teste::esperar_ate([&] { return primeira() != nullptr; }));
    EXPECT_EQ(primeira()->qual, caso.tela);
    EXPECT_TRUE(teste::esperar_ate([&] { return wxWindow::FindFocus() == primeira()->botao; }));
    // None of the scripted answers carries a name: it comes from the saved file and stays even
    // when the refresh fails.
    EXPECT_EQ(sessao_.nome(), "Ana");
    EXPECT_EQ(sessao_.tomar_motivo_retomada(),
              caso.motivo.empty() ? "" : "Não foi possível retomar seu último login. " + caso.motivo);
    // Only the renewed case rewrites the file, from r-1 to r-2; the 400 and the 502 leave it
    // untouched, so the saved login is not lost.
    EXPECT_EQ(ler(arquivo), caso.status == 200 ? R"({"refresh_token": "r-2", "nome": "Ana"})" : conteudo);
    janela_->Destroy();
    janela_ = nullptr;
    // Lets the destroyed window really go before the next case opens its own.
    teste::processar_eventos();
  }
}

// Closing the window while the refresh is out: the window goes at once, the late answer opens
// no screen (its completion is dropped) and still saves the resumed login for the next start.
TEST_F(Inicio, FecharDuranteARetomadaNaoAbreNenhumaTela) {
  configurar_roteiro();
  identidade_.responder(TOKEN, 200, RENOVACAO);
  identidade_.segurar(TOKEN);
  const auto arquivo = pasta_.caminho() / "sessao.json";
  gravar(arquivo, R"({"refresh_token": "r-1", "nome": "Ana"})", 0600);
  int telas_abertas = 0;
  // The same counter serves both outcomes, so any first screen at all would be noticed.
  const auto contar = [&](JanelaPrincipal&) { ++telas_abertas; };
  abrir(PrimeirasTelas{contar, contar});
  conferir_espera();
  identidade_.esperar_chegada(TOKEN);

  // Close() only schedules the deletion; the weak reference turns null once the window is really
  // gone.
  wxWeakRef<wxWindow> janela(janela_);
  ASSERT_TRUE(janela_->Close());
  janela_ = nullptr;
  ASSERT_TRUE(teste::esperar_ate([&] { return !janela; }));

  identidade_.liberar(TOKEN);
  // Once the screens' token has expired the worker is done and its completion discarded, so the
  // count and the file can be checked.
  ASSERT_TRUE(teste::esperar_ate([&] { return telas_em_uso_.expired(); }));
  teste::processar_eventos();
  EXPECT_EQ(telas_abertas, 0);
  // The login is saved although the completion never ran, so the saving does not depend on the
  // window.
  EXPECT_EQ(ler(arquivo), R"({"refresh_token": "r-2", "nome": "Ana"})");
}

}  // namespace
}  // namespace lumaris
