// Start-up: settings, the saved session, the first screen, the window on screen.
#include "app/inicio.h"

#include "app/main_frame.h"
#include "backend/configuracao.h"
#include "identity/auth_manager.h"
#include "ui/ui_helpers.h"

namespace lumaris {

JanelaPrincipal* iniciar(const std::filesystem::path& pasta, GerenciadorAutenticacao& sessao,
                         const PrimeirasTelas& telas, std::ostream& diagnostico) {
  const ResultadoConfiguracao lido = carregar_configuracao(pasta / "configuracao.json");
  for (const auto& aviso : lido.avisos) diagnostico << "Aviso: " << aviso << "\n";
  if (!lido.erros.empty()) {
    std::string lista;
    for (const auto& erro : lido.erros) {
      diagnostico << "Erro: " << erro << "\n";
      lista += "\n" + erro;
    }
    diagnostico.flush();
    ui::mostrar_erro(nullptr, "O Lumaris não pode abrir com esta configuração:\n" + lista +
                                  "\n\nCorrija o arquivo " + (pasta / "configuracao.json").string() +
                                  " e abra o programa de novo.");
    return nullptr;
  }
  diagnostico.flush();

  auto* janela = new JanelaPrincipal();
  sessao.configurar(lido.configuracao, pasta / "sessao.json");
  if (sessao.carregar_sessao_salva()) {
    telas.com_sessao(*janela);
  } else {
    telas.sem_sessao(*janela);
  }
  janela->Show();
  return janela;
}

}  // namespace lumaris
