// The start-up sequence with real settings files, a real session manager and the Auth Emulator.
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
#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris {
namespace {

using teste::CaixaVista;
using teste::PastaTemporaria;
using teste::RespostaCaixa;

// Counts the connections made to it: the identity service for cases that must not call it.
class EscutaContadora {
 public:
  EscutaContadora() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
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
        if (::poll(&espera, 1, 50) > 0) {
          const int conexao = ::accept(socket_, nullptr, nullptr);
          if (conexao >= 0) {
            ++conexoes_;
            ::close(conexao);
          }
        }
      }
    });
  }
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
  std::atomic<bool> parar_{false};
  std::atomic<int> conexoes_{0};
  std::thread thread_;
};

// A first screen that remembers which way start-up went and whether the window was hidden then.
class TelaInicial : public wxPanel {
 public:
  TelaInicial(wxWindow* pai, JanelaPrincipal&, std::string caminho)
      : wxPanel(pai), qual(std::move(caminho)), janela_oculta(!pai->IsShown()) {
    new wxStaticText(this, wxID_ANY, ui::wx("Título"));
    botao = new wxButton(this, wxID_ANY, ui::wx(qual));
  }
  std::string qual;
  wxButton* botao;
  bool janela_oculta;
};

class TelaInicialQueFalha : public wxPanel {
 public:
  TelaInicialQueFalha(wxWindow* pai, JanelaPrincipal&) : wxPanel(pai) {
    throw std::runtime_error("sem memória");
  }
};

const PrimeirasTelas TELAS{[](JanelaPrincipal& j) { j.mostrar_tela<TelaInicial>(std::string("dashboard")); },
                           [](JanelaPrincipal& j) { j.mostrar_tela<TelaInicial>(std::string("login")); }};

void gravar(const std::filesystem::path& arquivo, const std::string& conteudo, mode_t modo = 0644) {
  std::ofstream(arquivo, std::ios::binary) << conteudo;
  ::chmod(arquivo.c_str(), modo);
}

std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << entrada.rdbuf();
  return texto.str();
}

class Inicio : public testing::Test {
 protected:
  void TearDown() override {
    if (janela_) janela_->Destroy();
    teste::processar_eventos();
  }
  void configurar(const std::string& identidade, const std::string& token) {
    const nlohmann::json cfg = {
        {"FIREBASE_API_KEY", "chave-de-teste"}, {"IDENTITY_URL", identidade}, {"TOKEN_URL", token}};
    gravar(pasta_.caminho() / "configuracao.json", cfg.dump());
  }
  std::string abrir() {
    std::ostringstream diagnostico;
    janela_ = iniciar(pasta_.caminho(), sessao_, TELAS, diagnostico);
    return diagnostico.str();
  }
  TelaInicial* primeira() { return janela_ ? dynamic_cast<TelaInicial*>(janela_->painel_atual()) : nullptr; }

  PastaTemporaria pasta_;
  GerenciadorAutenticacao sessao_;
  JanelaPrincipal* janela_ = nullptr;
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
  EscutaContadora identidade;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const auto arquivo = pasta_.caminho() / "sessao.json";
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
    if (std::filesystem::is_regular_file(arquivo)) {
      EXPECT_EQ(ler(arquivo), antes);
    }
    janela_->Destroy();
    janela_ = nullptr;
  }
}

std::string criar_conta_no_emulador(const std::string& url) {
  Requisicao pedido;
  pedido.url = url + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=chave-de-teste";
  pedido.cabecalhos = {{"Content-Type", "application/json"}};
  static int contas = 0;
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
  ASSERT_NE(primeira(), nullptr);
  EXPECT_EQ(primeira()->qual, "login");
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
  ASSERT_NE(primeira(), nullptr);
  EXPECT_EQ(primeira()->qual, "dashboard");
  EXPECT_TRUE(primeira()->janela_oculta);
  EXPECT_TRUE(janela_->IsShown());
  EXPECT_EQ(sessao_.nome(), "João");
  EXPECT_TRUE(teste::esperar_ate([&] { return wxWindow::FindFocus() == primeira()->botao; }));

  const std::string gravado = ler(arquivo);
  const auto lido = nlohmann::json::parse(gravado);
  const std::string novo_token = lido.at("refresh_token").get<std::string>();
  EXPECT_FALSE(novo_token.empty());
  EXPECT_EQ(gravado, "{\"refresh_token\": \"" + novo_token + "\", \"nome\": \"Jo\\u00e3o\"}");
  struct stat estado {};
  ASSERT_EQ(::stat(arquivo.c_str(), &estado), 0);
  EXPECT_EQ(estado.st_mode & 0777, 0600u);
}

TEST_F(Inicio, ConfiguracaoComErroParaAntesDeCriarAJanela) {
  gravar(pasta_.caminho() / "configuracao.json", R"({"BASE_URL": "http://exemplo.com.br/api"})");
  const size_t janelas_antes = wxTopLevelWindows.size();
  CaixaVista caixa;
  std::string diagnostico;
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
  std::ostringstream diagnostico;
  testing::internal::CaptureStderr();
  CaixaVista caixa;
  bool visivel_na_caixa = true;
  wxTEST_DIALOG(janela_ = iniciar(pasta_.caminho(), sessao_, falhas, diagnostico),
                teste::RespostaDialogo<wxMessageDialog>([&](wxMessageDialog& d) {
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

}  // namespace
}  // namespace lumaris
