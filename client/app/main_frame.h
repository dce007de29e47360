// The single main window and the navigation between screens.
#pragma once

#include <wx/wx.h>

#include <functional>
#include <string>

#include "backend/json.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal : public ui::MolduraDeTelas {
 public:
  JanelaPrincipal();

  // Builds a screen: the main window is both its parent and its navigator. May throw.
  using FabricaTela = std::function<wxWindow*(wxWindow* pai, JanelaPrincipal& main_frame)>;

  // Replaces the current screen by the one `fabrica` builds; a failing build is reported and
  // leaves the current screen in place. The replaced screen is deleted later, by the rule of
  // ui::MolduraDeTelas: code of it may still be running under a modal box.
  void mostrar_tela(const FabricaTela& fabrica);

  template <class Tela, class... Argumentos>
  void mostrar_tela(const Argumentos&... argumentos) {
    mostrar_tela([&](wxWindow* pai, JanelaPrincipal& janela) -> wxWindow* {
      return new Tela(pai, janela, argumentos...);
    });
  }

  // Takes the current screen off and leaves the window with its background alone: start-up's
  // waiting screen, when the first screen could not be built after it.
  void retirar_tela();

  // Navigation operations; each builds its screen through mostrar_tela.
  void ir_para_login();
  void ir_para_dashboard();
  void ir_para_caderno(const Identificador& caderno_id, const std::string& nome,
                       const std::string& professor = {});
  void ir_para_nova_pagina(const Identificador& caderno_id, const std::string& caderno_nome = {},
                           const std::string& professor = {});
  void ir_para_pagina(const Json& pagina, const Identificador& caderno_id, const std::string& caderno_nome,
                      const std::string& professor);
  void ir_para_resumo_dia();
  void ir_para_busca();
  void ir_para_compartilhar(const Identificador& caderno_id, const std::string& caderno_nome);
  void ir_para_configuracoes();
  void ir_para_enviar_email(const Identificador& caderno_id = {}, const std::string& caderno_nome = {},
                            const std::string& professor = {});

  wxWindow* painel_atual() const { return painel_atual_; }

 private:
  void ajustar_tela(wxSizeEvent& evento);
  void descartar_restos(const wxWindowList& filhos_antes);

  wxWindow* painel_atual_ = nullptr;
};

}  // namespace lumaris
