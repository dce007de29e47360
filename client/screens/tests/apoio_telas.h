// What the screen tests share: the toolkit started once, a real lumaris-server with a signed-in
// student, a scripted backend for failures the real one cannot produce, widget look-ups by
// label and accessible name, and answers to modal boxes through the modal dialog hook.
#pragma once

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/wx.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "backend/api_client.h"
#include "ui/ui_helpers.h"

// Dialog expectations that are not met, or dialogs nobody expected, fail the running test
// instead of asserting or waiting for a human.
class GanchoDeTeste : public wxTestingModalHook {
 public:
  using wxTestingModalHook::wxTestingModalHook;

 protected:
  int Enter(wxDialog* dialogo) override;
  void ReportFailure(const wxString& mensagem) override;
};
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS GanchoDeTeste

namespace lumaris::teste {

// Pumps the event loop until `condicao` holds or `segundos` pass; answers whether it held.
bool esperar_ate(const std::function<bool()>& condicao, double segundos = 20);
// Runs what the event loop has queued right now.
void bombear();

// Every descendant of `raiz` of type T, in creation order.
template <class T>
std::vector<T*> todos(wxWindow* raiz) {
  std::vector<T*> achados;
  std::function<void(wxWindow*)> visitar = [&](wxWindow* janela) {
    for (wxWindow* filho : janela->GetChildren()) {
      if (auto* t = dynamic_cast<T*>(filho)) achados.push_back(t);
      visitar(filho);
    }
  };
  visitar(raiz);
  return achados;
}

std::string rotulo(wxWindow* janela);                              // the label as shown, without mnemonics
wxButton* botao(wxWindow* raiz, const std::string& rotulo_botao);  // nullptr when absent
wxTextCtrl* campo(wxWindow* raiz, const std::string& nome_acessivel);  // nullptr when absent
wxStaticText* texto_fixo(wxWindow* raiz, const std::string& texto);    // line breaks read as blanks
std::vector<std::string> rotulos_dos_botoes(wxWindow* raiz);

// Events as a press, a tick or Enter would send them.
void clicar(wxButton* alvo);
void marcar(wxCheckBox* alvo, bool valor);
void escolher(wxRadioButton* alvo);
void digitar_enter(wxTextCtrl* alvo);

// Answers one message box (wxMessageBox and the ui boxes) and keeps what it said.
class Caixa : public wxModalExpectation {
 public:
  struct Vista {
    std::string titulo;
    std::string mensagem;
    long estilo = 0;
  };
  // `resposta`: wxID_OK, wxID_YES or wxID_NO.
  explicit Caixa(int resposta, Vista* vista = nullptr) : resposta_(resposta), vista_(vista) {}
  int Invoke(wxDialog* dialogo) const override;

 protected:
  wxString GetDefaultDescription() const override { return "a message box"; }

 private:
  int resposta_;
  Vista* vista_;
};

// Answers a dialog that is not a message box by running `acao` on it.
class Dialogo : public wxModalExpectation {
 public:
  explicit Dialogo(std::function<int(wxDialog*)> acao) : acao_(std::move(acao)) {}
  int Invoke(wxDialog* dialogo) const override { return acao_(dialogo); }

 protected:
  wxString GetDefaultDescription() const override { return "a dialog"; }

 private:
  std::function<int(wxDialog*)> acao_;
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
  // Waits until the current screen's list no longer shows "Carregando...".
  bool esperar_lista_carregada();

  static std::string url_servidor();

  JanelaPrincipal* janela_ = nullptr;
  std::unique_ptr<BackendRoteirizado> backend_;
};

}  // namespace lumaris::teste
