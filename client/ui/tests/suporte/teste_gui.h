// Support for GUI tests under Xvfb (link lumaris_teste_gui; it brings its own GoogleTest main).
//
// - The main starts wx for the whole test program. A failed wx assertion and any modal dialog
//   that no wxTEST_DIALOG expects throw FalhaWx, so the test fails instead of hanging.
// - esperar_ate pumps GTK and wx events (posted completions, idle deletions) until a condition
//   holds, for at most a bounded time; processar_eventos pumps once.
// - todos/achar/achar_por_rotulo/achar_por_nome find descendants of a window, depth first in
//   creation order.
// - clicar/marcar/escolher/escrever change a control and send the event a user would cause.
// - Modal boxes are answered inside wxTEST_DIALOG(codigo, expectativas...):
//     CaixaVista vista;
//     wxTEST_DIALOG(ui::mostrar_erro(tela, "x"), RespostaCaixa(wxID_OK, &vista));
//     wxTEST_DIALOG(ok = ui::confirmar(tela, "T", "M"), RespostaCaixa(wxID_YES));
//     wxTEST_DIALOG(rc = dialogo.ShowModal(),
//                   RespostaDialogo<MeuDialogo>([](MeuDialogo& d) { ...; return wxID_OK; }));
//   Under the hook the dialog is built but never shown: ShowModal returns the answer at once.
// - CaixasReais lets every box and dialog in its scope really run its own nested event loop and
//   answers it from a timer inside that loop, once the test says so: completions, idle deletions
//   and further boxes run while the box is open, as they do for a student.
// - PermitirDialogoReal lets a real modal loop run in its scope (for code that must be tested
//   while a dialog is really open).
#pragma once

#include <wx/modalhook.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumaris::teste {

class FalhaWx : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void processar_eventos();
bool esperar_ate(const std::function<bool()>& condicao,
                 std::chrono::milliseconds limite = std::chrono::seconds(20));

namespace detalhe {
void percorrer(wxWindow* raiz, const std::function<void(wxWindow*)>& visitar);
}

template <class T>
std::vector<T*> todos(wxWindow* raiz) {
  std::vector<T*> achados;
  detalhe::percorrer(raiz, [&](wxWindow* janela) {
    if (auto* certo = dynamic_cast<T*>(janela)) achados.push_back(certo);
  });
  return achados;
}

template <class T>
T* achar(wxWindow* raiz, const std::function<bool(T&)>& criterio) {
  for (T* janela : todos<T>(raiz)) {
    if (criterio(*janela)) return janela;
  }
  return nullptr;
}

// By the label as the user sees it (buttons, check boxes, radio buttons, static texts).
template <class T>
T* achar_por_rotulo(wxWindow* raiz, const std::string& rotulo) {
  const wxString procurado = wxString::FromUTF8(rotulo);
  return achar<T>(
      raiz, [&](T& janela) { return janela.GetLabelText() == procurado || janela.GetLabel() == procurado; });
}

// By the window name (a field's accessible name).
template <class T>
T* achar_por_nome(wxWindow* raiz, const std::string& nome) {
  const wxString procurado = wxString::FromUTF8(nome);
  return achar<T>(raiz, [&](T& janela) { return janela.GetName() == procurado; });
}

void clicar(wxButton* botao);
void marcar(wxCheckBox* caixa, bool marcada);
void escolher(wxRadioButton* opcao);
void escrever(wxTextCtrl* campo, const std::string& texto);

// What a message box showed.
struct CaixaVista {
  std::string titulo;
  std::string mensagem;
  long estilo = 0;
  std::vector<std::string> botoes;  // the labels of its buttons, as shown
  wxWindow* pai = nullptr;          // null when the parent was not on screen: wx then parents nothing
};

// Answers one wxMessageBox (mostrar_erro, mostrar_aviso, confirmar) with `resposta` (wxID_OK,
// wxID_YES, wxID_NO, wxID_CANCEL) and records what it showed into `vista`. An answer the box has
// no button for (Yes to an OK box) throws FalhaWx; Cancel is always allowed (closing the box).
class RespostaCaixa : public wxExpectModalBase<wxMessageDialog, RespostaCaixa> {
 public:
  explicit RespostaCaixa(int resposta, CaixaVista* vista = nullptr) : resposta_(resposta), vista_(vista) {}

 protected:
  int OnInvoked(wxMessageDialog* caixa) const override;

 private:
  int resposta_;
  CaixaVista* vista_;
};

// Answers one dialog of class T: `responder` fills its controls and gives ShowModal's result.
template <class T>
class RespostaDialogo : public wxExpectModalBase<T, RespostaDialogo<T>> {
 public:
  explicit RespostaDialogo(std::function<int(T&)> responder) : responder_(std::move(responder)) {}

 protected:
  int OnInvoked(T* dialogo) const override { return responder_(*dialogo); }

 private:
  std::function<int(T&)> responder_;
};

class PermitirDialogoReal;

// While it lives, each modal box or dialog is really shown and its loop runs. Every few
// milliseconds `responder` is asked about the innermost open one (profundidade 1 is the
// outermost): it gives the answer (wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL, or a dialog's
// ShowModal result) or nothing to keep it open. A box still open after `limite` is cancelled and
// counted in esgotadas(). Declare it after any wxTEST_DIALOG answers of the same code, or these
// boxes never reach it.
class CaixasReais : private wxModalDialogHook {
 public:
  using Responder = std::function<std::optional<int>(wxDialog& caixa, int profundidade)>;
  explicit CaixasReais(Responder responder, std::chrono::milliseconds limite = std::chrono::seconds(20));
  ~CaixasReais() override;
  CaixasReais(const CaixasReais&) = delete;
  CaixasReais& operator=(const CaixasReais&) = delete;

  int vistas() const { return vistas_; }
  int abertas() const { return static_cast<int>(abertas_.size()); }
  int esgotadas() const { return esgotadas_; }

 private:
  int Enter(wxDialog* caixa) override;
  void Exit(wxDialog* caixa) override;
  void verificar();

  struct Aberta {
    wxDialog* caixa;
    std::chrono::steady_clock::time_point desde;
  };
  Responder responder_;
  std::chrono::milliseconds limite_;
  std::vector<Aberta> abertas_;
  std::unique_ptr<PermitirDialogoReal> permissao_;
  wxTimer relogio_;
  int vistas_ = 0;
  int esgotadas_ = 0;
};

// The message of a message box (empty for other dialogs).
std::string mensagem_da_caixa(wxDialog& caixa);

class PermitirDialogoReal {
 public:
  PermitirDialogoReal();
  ~PermitirDialogoReal();
  PermitirDialogoReal(const PermitirDialogoReal&) = delete;
  PermitirDialogoReal& operator=(const PermitirDialogoReal&) = delete;
};

}  // namespace lumaris::teste
