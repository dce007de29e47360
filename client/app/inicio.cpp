// Start-up: settings, the window on screen, the saved session resumed, the first screen.
#include "app/inicio.h"

#include "app/main_frame.h"
#include "backend/configuracao.h"
#include "identity/auth_manager.h"
#include "ui/ui_helpers.h"

namespace lumaris {

namespace {

// While a saved login is resumed: one focused line, read by the screen reader as the window
// comes up.
class TelaEntrando : public wxPanel {
 public:
  TelaEntrando(wxWindow* pai, JanelaPrincipal&) : wxPanel(pai) {
    SetBackgroundColour(ui::COR_FUNDO);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();
    sizer->Add(ui::texto_explicativo(this, "Entrando na sua conta..."), 0, wxALIGN_CENTER);
    sizer->AddStretchSpacer();
    SetSizer(sizer);
  }
};

}  // namespace

JanelaPrincipal* iniciar(const std::filesystem::path& pasta, GerenciadorAutenticacao& sessao,
                         const PrimeirasTelas& telas, std::ostream& diagnostico) {
  return iniciar(LocaisPrograma{pasta, {pasta / "configuracao.json"}, false}, sessao, telas, diagnostico);
}

JanelaPrincipal* iniciar(const LocaisPrograma& locais, GerenciadorAutenticacao& sessao,
                         const PrimeirasTelas& telas, std::ostream& diagnostico) {
  if (locais.instalado) {
    // Without the folder the session cannot be kept, but the program still works.
    if (auto erro = criar_pasta_privada(locais.pasta); !erro.empty())
      diagnostico << "Aviso: " << erro << "\n";
  }
  const ResultadoConfiguracao lido = carregar_configuracao(locais.configuracoes);
  for (const auto& aviso : lido.avisos) diagnostico << "Aviso: " << aviso << "\n";
  if (!lido.erros.empty()) {
    std::string lista;
    for (const auto& erro : lido.erros) {
      diagnostico << "Erro: " << erro << "\n";
      lista += "\n" + erro;
    }
    diagnostico.flush();
    ui::mostrar_erro(nullptr, "O Lumaris não pode abrir com esta configuração:\n" + lista +
                                  "\n\nCorrija o arquivo " + locais.configuracoes.back().string() +
                                  " e abra o programa de novo.");
    return nullptr;
  }
  diagnostico.flush();

  auto* janela = new JanelaPrincipal();
  sessao.configurar(lido.configuracao, locais.pasta / "sessao.json");
  if (!sessao.ler_sessao_salva()) {
    telas.sem_sessao(*janela);
    janela->Show();
    return janela;
  }
  // The refresh waits for the identity service, up to its time-out: the window is on screen
  // meanwhile and says what is happening, and the first screen follows the answer.
  janela->mostrar_tela<TelaEntrando>();
  janela->Show();
  const auto abrir = [janela, telas](bool retomada) {
    (retomada ? telas.com_sessao : telas.sem_sessao)(*janela);
    if (dynamic_cast<TelaEntrando*>(janela->painel_atual())) janela->retirar_tela();
  };
  ui::executar_em_segundo_plano(
      janela, [&sessao] { return sessao.retomar_sessao_lida(); }, abrir,
      [abrir](const std::string&) { abrir(false); });
  return janela;
}

}  // namespace lumaris
