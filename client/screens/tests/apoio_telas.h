// What the screen tests add to the GUI test support: a real lumaris-server with a signed-in
// student, a scripted backend for failures the real one cannot produce, and short look-ups by
// label and accessible name.
#pragma once

#include <gtest/gtest.h>
#include <wx/scrolwin.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <lumaris_teste/servidor_local.h>

#include "app/main_frame.h"
#include "identity/api_sessao.h"
#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris::teste {

std::string rotulo(wxWindow* janela);                              // the label as shown, without mnemonics
wxButton* botao(wxWindow* raiz, const std::string& rotulo_botao);  // nullptr when absent
wxTextCtrl* campo(wxWindow* raiz, const std::string& nome_acessivel);  // nullptr when absent
wxStaticText* texto_fixo(wxWindow* raiz, const std::string& texto);    // line breaks read as blanks
std::vector<std::string> rotulos_dos_botoes(wxWindow* raiz);
std::string anunciado(wxWindow* janela);  // what the screen reader was last told to say there

// Work a list does from idle time must wait for the frame that paints one turn's work before
// the next turn: wx runs idle handlers again and again until an event is pending, so turns that
// did not wait ran back to back in one stretch. This records, at every idle turn of `janela`
// from now on, `contar()` (the entries made so far) and the frames painted so far, and at every
// frame the entries it painted.
class TurnosDaLista {
 public:
  TurnosDaLista(wxWindow* janela, std::function<std::size_t()> contar);
  ~TurnosDaLista();
  TurnosDaLista(const TurnosDaLista&) = delete;
  TurnosDaLista& operator=(const TurnosDaLista&) = delete;

  // How many turns made entries.
  std::size_t turnos_com_entradas() const;
  // Checks that a frame was painted between every two turns that made entries.
  void conferir_um_quadro_por_turno() const;
  // Whether a frame painted the list with exactly `entradas` entries made.
  bool pintou(std::size_t entradas) const;

 private:
  void ao_ocioso(wxIdleEvent& evento);
  std::vector<std::size_t> frames_dos_turnos() const;

  struct Turno {
    std::size_t entradas;
    int quadros;
  };
  wxWeakRef<wxWindow> janela_;
  std::function<std::size_t()> contar_;
  std::vector<Turno> turnos_;
  std::vector<std::size_t> pintadas_;  // at each frame
  int quadros_ = 0;
  void* relogio_ = nullptr;  // the frame clock, whose handler is disconnected at the end
  unsigned long ligacao_ = 0;
};

// Gives `alvo`, an entry of the scrolled list `lista`, the focus and checks that the list has
// scrolled it fully into view.
void conferir_foco_visivel(wxScrolledWindow* lista, wxWindow* alvo);

// For CaixasReais: Yes to a question, OK to any other message box, nothing to other dialogs.
std::optional<int> sim_a_toda_caixa(wxDialog& caixa);

// Enter in a field, as GTK sends it for a field that processes Enter.
void digitar_enter(wxTextCtrl* alvo);

// HOME pointed at a fresh folder while it lives (where an exported file lands).
class CasaTemporaria {
 public:
  CasaTemporaria() {
    const char* antes = std::getenv("HOME");
    antes_ = antes ? antes : "";
    setenv("HOME", pasta_.caminho().c_str(), 1);
  }
  ~CasaTemporaria() { setenv("HOME", antes_.c_str(), 1); }
  CasaTemporaria(const CasaTemporaria&) = delete;
  CasaTemporaria& operator=(const CasaTemporaria&) = delete;
  const std::filesystem::path& caminho() const { return pasta_.caminho(); }

 private:
  PastaTemporaria pasta_;
  std::string antes_;
};

// A backend that answers each path with a canned status and body and records what it got.
class BackendRoteirizado {
 public:
  struct Pedido {
    std::string metodo;
    std::string caminho;  // relative to /orvane/api/
    std::multimap<std::string, std::string> consulta;
    Json corpo;
  };
  BackendRoteirizado();
  ~BackendRoteirizado();
  BackendRoteirizado(const BackendRoteirizado&) = delete;
  BackendRoteirizado& operator=(const BackendRoteirizado&) = delete;

  void responder(const std::string& caminho, int status, const Json& corpo);
  // Answers `caminho` with what `roteiro` gives for each request; it runs on the server's own
  // threads and may block there to hold one answer back.
  using Roteiro = std::function<std::pair<int, Json>(const Pedido&)>;
  void responder(const std::string& caminho, Roteiro roteiro);
  std::vector<Pedido> pedidos() const;
  std::vector<Pedido> pedidos(const std::string& caminho) const;
  std::string url_api() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

// One student on a real lumaris-server: the server is shared by the whole test program, each
// test signs in with its own new account. The main window is built and shown here.
class TelaTeste : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A scripted backend that the backend calls go to instead of the real one, from now on.
  // It outlives the main window, so late requests of the last screen still find it.
  BackendRoteirizado& backend_roteirizado();
  // Identity and backend calls go to the lumaris-server at `url` (e.g. one started with other
  // settings) from now on, until the test ends.
  void usar_servidor(const std::string& url);
  // A fresh account on the real identity service, signed in with `auth`.
  void entrar_com_conta_nova();
  std::string email_novo();

  // The server's answer to a call made as the signed-in student, from this thread.
  Json post(const std::string& caminho, const Json& corpo);
  Json get(const std::string& caminho, const Parametros& params = {});
  // Creates a notebook on the real backend and answers its identifier.
  std::string criar_caderno(const std::string& nome, const std::string& materia = {},
                            const std::string& professor = {});

  // The current screen, once it is of type T.
  template <class T>
  T* tela() {
    return dynamic_cast<T*>(janela_->painel_atual());
  }
  template <class T>
  T* esperar_tela() {
    T* achada = nullptr;
    esperar_ate([&] { return (achada = tela<T>()) != nullptr; });
    return achada;
  }
  // Waits until the current screen's list no longer shows "Carregando..." and has all its entries.
  bool esperar_lista_carregada();

  static std::string url_servidor();

  JanelaPrincipal* janela_ = nullptr;
  std::unique_ptr<BackendRoteirizado> backend_;
};

}  // namespace lumaris::teste
