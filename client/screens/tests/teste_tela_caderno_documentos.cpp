// "Resumo IA" and "Exportar PDF" of the notebook screen: the summary dialog filled while it is
// really modal, a late answer dropped, the failure text in place; the PDF saved in a temporary
// home, in Downloads when there is one, never over an earlier export.
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <lumaris_teste/servidor_local.h>

#include "apoio_telas.h"
#include "screens/tela_caderno.h"

namespace lumaris::teste {
namespace {

// Runs `passo` every 20 ms on the UI thread, also inside a modal loop, until it answers true.
class Sonda : public wxTimer {
 public:
  explicit Sonda(std::function<bool()> passo) : passo_(std::move(passo)) { Start(20); }
  void Notify() override {
    if (passo_()) Stop();
  }

 private:
  std::function<bool()> passo_;
};

wxDialog* dialogo_resumo() {
  for (wxWindow* janela : wxTopLevelWindows)
    if (auto* dialogo = dynamic_cast<wxDialog*>(janela);
        dialogo && dialogo->GetTitle() == ui::wx("Resumo com IA"))
      return dialogo;
  return nullptr;
}

std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << in.rdbuf();
  return texto.str();
}

class DocumentosCaderno : public TelaTeste {
 protected:
  TelaCaderno* abrir(const std::string& id, const std::string& nome) {
    janela_->ir_para_caderno(id, nome, "");
    EXPECT_TRUE(esperar_lista_carregada());
    return tela<TelaCaderno>();
  }

  // Presses "Resumo IA" and lets the real modal loop run. `enquanto_aberto` is called with the
  // field's text on each tick while the dialog is modal, until it answers true; "Fechar" is then
  // pressed, or Escape when `por_escape`. Answers the texts seen, each once, in order.
  std::vector<std::string> resumo(TelaCaderno* painel,
                                  std::function<bool(const std::string&)> enquanto_aberto,
                                  bool por_escape = false) {
    std::vector<std::string> vistos;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Sonda sonda([&] {
      auto* dialogo = dialogo_resumo();
      if (!dialogo || !dialogo->IsModal()) return false;
      EXPECT_EQ(dialogo->GetSize(), wxSize(420, 380));
      auto* texto = campo(dialogo, "Resumo com IA");
      if (!texto) {
        ADD_FAILURE() << "no field named \"Resumo com IA\"";
        dialogo->EndModal(wxID_CANCEL);
        return true;
      }
      const auto valor = ui::utf8(texto->GetValue());
      if (vistos.empty() || vistos.back() != valor) vistos.push_back(valor);
      if (!enquanto_aberto(valor) && std::chrono::steady_clock::now() < limite) return false;
      if (por_escape) {
        wxKeyEvent tecla(wxEVT_CHAR_HOOK);
        tecla.m_keyCode = WXK_ESCAPE;
        tecla.SetEventObject(dialogo);
        dialogo->GetEventHandler()->ProcessEvent(tecla);
        // Still open means Escape did nothing: close it so that the test ends, and fail.
        EXPECT_FALSE(dialogo->IsModal()) << "Escape did not close the dialog";
        if (dialogo->IsModal()) dialogo->EndModal(wxID_CANCEL);
        return true;
      }
      auto* fechar = botao(dialogo, "Fechar");
      EXPECT_NE(fechar, nullptr);
      EXPECT_EQ(fechar ? fechar->GetId() : 0, wxID_CLOSE);
      if (fechar)
        clicar(fechar);
      else
        dialogo->EndModal(wxID_CANCEL);
      return true;
    });
    {
      PermitirDialogoReal real;
      clicar(botao(painel, "Resumo IA"));
    }
    EXPECT_EQ(dialogo_resumo(), nullptr) << "the dialog outlived its modal loop";
    return vistos;
  }

  // Presses "Exportar PDF" and answers the box that follows: its caption and text.
  CaixaVista exportar(TelaCaderno* painel) {
    CaixaVista caixa;
    auto passo = [&] {
      clicar(botao(painel, "Exportar PDF"));
      esperar_ate([&] { return !caixa.mensagem.empty(); });
    };
    wxTEST_DIALOG(passo(), RespostaCaixa(wxID_OK, &caixa));
    return caixa;
  }
};

TEST_F(DocumentosCaderno, ResumoDoServidorChegaComODialogoAberto) {
  entrar_com_conta_nova();
  const auto id = criar_caderno("Ciências");
  post("paginas/criar.php", {{"cadernoId", id},
                             {"titulo", "Fotossíntese"},
                             {"conteudo", "A fotossíntese transforma luz em energia nas folhas das plantas."},
                             {"tipo", "nota"},
                             {"dataEntrega", ""}});
  post("paginas/criar.php", {{"cadernoId", id},
                             {"titulo", "Maquete da célula"},
                             {"conteudo", ""},
                             {"tipo", "tarefa"},
                             {"dataEntrega", "2020-01-05"}});
  auto* painel = abrir(id, "Ciências");
  auto vistos = resumo(painel, [](const std::string& texto) { return texto != "Gerando resumo..."; });
  ASSERT_FALSE(vistos.empty());
  const auto& final = vistos.back();
  for (const char* trecho :
       {"O caderno \"Ciências\" tem 2 páginas", "Fotossíntese: A fotossíntese transforma",
        "Maquete da célula: atrasada, a entrega era 05/01/2020."})
    EXPECT_NE(final.find(trecho), std::string::npos) << trecho << "\n" << final;
}

// The answer is held back until the test has seen "Gerando resumo..." in the open dialog.
TEST_F(DocumentosCaderno, RespostaOuFalhaSubstituemGerandoResumo) {
  struct Caso {
    int status;
    const char* corpo;
    std::string esperado;
  };
  const Caso casos[] = {
      {200, R"({"sucesso":true,"resumo":"Resumo curto."})", "Resumo curto."},
      {200, R"({"sucesso":true})", ""},
      {500, R"({"sucesso":false,"erro":"O resumo falhou."})", "O resumo falhou."},
  };
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  auto* painel = abrir("c9", "Artes");
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.corpo);
    std::promise<void> liberar;
    auto liberada = liberar.get_future().share();
    backend.responder("resumo/ia.php", [&caso, liberada](const BackendRoteirizado::Pedido&) {
      liberada.wait();
      return std::pair{caso.status, Json::parse(caso.corpo)};
    });
    bool liberou = false;
    auto vistos = resumo(painel, [&](const std::string& texto) {
      if (!liberou) {
        liberou = true;
        liberar.set_value();
        return false;
      }
      return texto != "Gerando resumo...";
    });
    EXPECT_EQ(vistos, (std::vector<std::string>{"Gerando resumo...", caso.esperado}));
  }
  auto pedidos = backend.pedidos("resumo/ia.php");
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[0].consulta.find("cadernoId")->second, "c9");
}

TEST_F(DocumentosCaderno, RespostaDepoisDeFecharNaoMudaNada) {
  auto& backend = backend_roteirizado();
  entrar_com_conta_nova();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  std::promise<void> liberar;
  auto liberada = liberar.get_future().share();
  std::atomic<bool> respondeu{false};
  backend.responder("resumo/ia.php", [&, liberada](const BackendRoteirizado::Pedido&) {
    liberada.wait();
    respondeu = true;
    return std::pair{200, Json::parse(R"({"sucesso":true,"resumo":"Tarde demais."})")};
  });
  auto* painel = abrir("c1", "Artes");
  // Closed with Escape, as a keyboard user closes a dialog.
  auto vistos = resumo(
      painel, [](const std::string&) { return true; }, true);
  EXPECT_EQ(vistos, (std::vector<std::string>{"Gerando resumo..."}));
  liberar.set_value();
  ASSERT_TRUE(esperar_ate([&] { return respondeu.load(); }));
  // Room for the completion to arrive: it must find its dialog gone and do nothing (ASan would
  // report a write into the destroyed field; an unexpected box would fail the test).
  esperar_ate([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(tela<TelaCaderno>(), painel);
  EXPECT_EQ(dialogo_resumo(), nullptr);
}

TEST_F(DocumentosCaderno, PdfNaPastaPessoalDepoisEmDownloadsSemSobrescrever) {
  CasaTemporaria casa;
  entrar_com_conta_nova();
  const auto id = criar_caderno("Prova: cap. 3");
  auto* painel = abrir(id, "Prova: cap. 3");

  auto caixa = exportar(painel);
  EXPECT_EQ(caixa.titulo, "Lumaris");
  const auto na_casa = casa.caminho() / "Prova_ cap_ 3.pdf";
  EXPECT_EQ(caixa.mensagem, "PDF salvo em:\n" + na_casa.string());
  EXPECT_EQ(ler(na_casa).rfind("%PDF-", 0), 0u);

  std::filesystem::create_directory(casa.caminho() / "Downloads");
  const auto baixado = casa.caminho() / "Downloads" / "Prova_ cap_ 3.pdf";
  EXPECT_EQ(exportar(painel).mensagem, "PDF salvo em:\n" + baixado.string());
  std::filesystem::resize_file(baixado, 10);  // marks the first export, which must stay as it is
  const auto segundo = casa.caminho() / "Downloads" / "Prova_ cap_ 3 (2).pdf";
  EXPECT_EQ(exportar(painel).mensagem, "PDF salvo em:\n" + segundo.string());
  EXPECT_EQ(std::filesystem::file_size(baixado), 10u);
  EXPECT_EQ(ler(segundo).rfind("%PDF-", 0), 0u);
  std::size_t na_pasta = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(casa.caminho() / "Downloads"))
    ++na_pasta;
  EXPECT_EQ(na_pasta, 2u);  // no temporary file left behind
}

TEST_F(DocumentosCaderno, SemNomeViraCadernoPdfEFalhaNaoGravaNada) {
  CasaTemporaria casa;
  entrar_com_conta_nova();
  const auto id = criar_caderno("Geografia");
  // A notebook reached from the search results comes without its name.
  auto* painel = abrir(id, "");
  EXPECT_EQ(exportar(painel).mensagem, "PDF salvo em:\n" + (casa.caminho() / "Caderno.pdf").string());
  std::filesystem::remove(casa.caminho() / "Caderno.pdf");

  auto& backend = backend_roteirizado();
  backend.responder("paginas/listar.php", 200, Json::parse(R"({"paginas":[]})"));
  backend.responder("exportar/pdf.php", 500, Json::parse(R"({"sucesso":false,"erro":"x"})"));
  painel = abrir("c1", "Geografia");
  auto caixa = exportar(painel);
  EXPECT_EQ(caixa.titulo, "Ops");
  EXPECT_EQ(caixa.mensagem, "Não foi possível baixar o arquivo (código 500).");
  EXPECT_TRUE(std::filesystem::is_empty(casa.caminho()));
}

}  // namespace
}  // namespace lumaris::teste
