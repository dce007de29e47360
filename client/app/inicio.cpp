// Start-up: settings, the saved session, the first screen, the window on screen.
#include "app/inicio.h"

#include "app/main_frame.h"
#include "backend/configuracao.h"
#include "identity/auth_manager.h"
#include "ui/ui_helpers.h"

namespace lumaris {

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
  if (sessao.carregar_sessao_salva()) {
    telas.com_sessao(*janela);
  } else {
    telas.sem_sessao(*janela);
  }
  janela->Show();
  return janela;
}

}  // namespace lumaris
