// The navigation operations: each one builds its screen through mostrar_tela.
#include "app/main_frame.h"
#include "screens/tela_busca.h"
#include "screens/tela_caderno.h"
#include "screens/tela_compartilhar.h"
#include "screens/tela_configuracoes.h"
#include "screens/tela_dashboard.h"
#include "screens/tela_enviar_email.h"
#include "screens/tela_login.h"
#include "screens/tela_nova_pagina.h"
#include "screens/tela_pagina.h"
#include "screens/tela_resumo_dia.h"

namespace lumaris {

// Each operation passes its arguments to the mostrar_tela template, which wraps the screen's
// constructor call in a factory and runs it before returning, so the references it captures are
// still valid. A screen that throws while being built is reported in an error box and the current
// one stays; otherwise the new one replaces it and takes the focus. The outcome is not returned: a
// caller that needs it has to look at painel_atual().
void JanelaPrincipal::ir_para_login() { mostrar_tela<TelaLogin>(); }

void JanelaPrincipal::ir_para_dashboard() { mostrar_tela<TelaDashboard>(); }

void JanelaPrincipal::ir_para_caderno(const Identificador& caderno_id, const std::string& nome,
                                      const std::string& professor) {
  // The name and the teacher have the same type, so exchanging them here would still compile and
  // put each in the other's place.
  mostrar_tela<TelaCaderno>(caderno_id, nome, professor);
}

void JanelaPrincipal::ir_para_nova_pagina(const Identificador& caderno_id, const std::string& caderno_nome,
                                          const std::string& professor) {
  mostrar_tela<TelaNovaPagina>(caderno_id, caderno_nome, professor);
}

void JanelaPrincipal::ir_para_pagina(const Json& pagina, const Identificador& caderno_id,
                                     const std::string& caderno_nome, const std::string& professor) {
  mostrar_tela<TelaPagina>(pagina, caderno_id, caderno_nome, professor);
}

void JanelaPrincipal::ir_para_resumo_dia() { mostrar_tela<TelaResumoDia>(); }

void JanelaPrincipal::ir_para_busca() { mostrar_tela<TelaBusca>(); }

void JanelaPrincipal::ir_para_compartilhar(const Identificador& caderno_id, const std::string& caderno_nome) {
  mostrar_tela<TelaCompartilhar>(caderno_id, caderno_nome);
}

void JanelaPrincipal::ir_para_configuracoes() { mostrar_tela<TelaConfiguracoes>(); }

void JanelaPrincipal::ir_para_enviar_email(const Identificador& caderno_id, const std::string& caderno_nome,
                                           const std::string& professor) {
  mostrar_tela<TelaEnviarEmail>(caderno_id, caderno_nome, professor);
}

}  // namespace lumaris
