// The kit every screen is built from: palette, accessible widget factories, message boxes and
// the background runner.
#pragma once

#include <wx/modalhook.h>
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumaris::ui {

extern const wxColour COR_FUNDO;
extern const wxColour COR_PRIMARIA;
extern const wxColour COR_TEXTO;
extern const wxColour COR_TEXTO_SECUNDARIO;
extern const wxColour COR_ERRO;
extern const wxColour COR_SUCESSO;
extern const wxColour COR_BRANCO;

// UTF-8 in, UTF-8 out: wx keeps the C locale, so narrow text never reaches it unconverted.
inline wxString wx(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }
inline std::string utf8(const wxString& texto) { return texto.utf8_string(); }

// Gives `controle` the accessible name `nome` as a screen reader hears it: the wx window name
// and the ATK name of the native widget that really takes focus.
void definir_nome_acessivel(wxWindow* controle, const std::string& nome);
// Gives `controle` the accessible description `descricao`, which a screen reader says after
// the name and role when the control takes the focus (a list entry's place: "12 de 5000").
void definir_descricao_acessivel(wxWindow* controle, const std::string& descricao);

// Has the screen reader say `texto` now, wherever the focus is and without moving it: for a
// status, busy or outcome text that appears while the student stays where they are. `janela`
// is any window of the screen or dialog concerned. Move the focus first, if it must move: a
// later focus change would cut the announcement short. Empty texts are not spoken. While the
// window is hidden or not active (a box is open over it) the last text waits and is spoken
// when the window is active again.
void anunciar(wxWindow* janela, const std::string& texto);

// Moves the focus onto a read-only text filled in this same event turn (a list's first entry or
// its empty-list text) so that the screen reader reads it. The text's own change events reach
// Orca after the focus has moved, and Orca then takes the focus over without a word; so the
// text is announced too.
void focar_texto_novo(wxTextCtrl* texto);

// The message of any failure, as the runner hands it to a failure completion: what() of a
// std::exception (ErroApi and ErroAutenticacao included), the text of a thrown string, and for
// anything else a sentence naming its type.
std::string descrever_falha(std::exception_ptr falha);

// The readable (demangled) type name of a failure, for reports on standard error.
std::string tipo_da_falha(std::exception_ptr falha);

namespace detalhe {
// Carries one completion from a worker thread back to the UI thread. The weak reference to the
// window is created in the constructor, on the UI thread; it travels with the completion inside
// one package that only the posted call, on the UI thread, reads and destroys (a wxWeakRef
// touched by a worker is a data race). The call is posted to the application object, never to
// the window, which may be gone already.
class Entrega {
 public:
  explicit Entrega(wxWindow* janela);
  ~Entrega();
  Entrega(Entrega&&) noexcept;
  Entrega& operator=(Entrega&&) = delete;
  Entrega(const Entrega&) = delete;
  Entrega& operator=(const Entrega&) = delete;
  // Called at most once, from any thread; `conclusao` runs on the UI thread if the window lives.
  void postar(std::function<void()> conclusao);

 private:
  struct Pacote;
  std::unique_ptr<Pacote> pacote_;
};
}  // namespace detalhe

// Runs `funcao` on a new detached worker thread; `ao_sucesso(resultado)` (or `ao_sucesso()` for a
// void result) or `ao_erro(mensagem)` then runs on the UI thread, in posting order, or nothing
// when `janela` was destroyed meanwhile. Call on the UI thread only.
template <class Funcao, class AoSucesso, class AoErro>
void executar_em_segundo_plano(wxWindow* janela, Funcao funcao, AoSucesso ao_sucesso, AoErro ao_erro) {
  using Conclusoes = std::pair<AoSucesso, AoErro>;
  // The completions cross to the worker and back by pointer only, so whatever they captured is
  // copied and destroyed on the UI thread alone (wx objects count their references without locks).
  auto conclusoes = std::make_unique<Conclusoes>(std::move(ao_sucesso), std::move(ao_erro));
  std::thread([entrega = detalhe::Entrega(janela), funcao = std::move(funcao),
               conclusoes = std::move(conclusoes)]() mutable {
    using Resultado = decltype(funcao());
    // shared_ptr: the posted call must be copyable. This thread keeps no reference of its own.
    std::shared_ptr<Conclusoes> alvo(std::move(conclusoes));
    std::function<void()> conclusao;
    try {
      if constexpr (std::is_void_v<Resultado>) {
        funcao();
        conclusao = [alvo = std::move(alvo)] { alvo->first(); };
      } else {
        auto resultado = std::make_shared<Resultado>(funcao());
        conclusao = [alvo = std::move(alvo), resultado = std::move(resultado)] {
          alvo->first(std::move(*resultado));
        };
      }
    } catch (...) {
      conclusao = [alvo = std::move(alvo), mensagem = descrever_falha(std::current_exception())] {
        alvo->second(mensagem);
      };
    }
    entrega.postar(std::move(conclusao));
  }).detach();
}

// One request at a time for an action that several inputs start (a button and Enter in a
// field, or a second press before the answer): a disabled button stops clicks, not the Enter
// key, and a student who hears nothing after a press presses again. While a start is under way,
// a new one sends nothing and the action's busy text is announced again, so a student who
// cannot see the screen hears why nothing new happens. A guard is a member of the screen whose
// action it guards; a completion dropped with its screen needs no release, the guard goes with it.
//
// `chave` tells starts of the same action apart that are not the same request (a search for
// another term, the mark of another task): only a start whose key is under way is refused.
class AcaoUnica {
 public:
  // True, after announcing the busy text again, while a start with this key is under way.
  bool em_andamento(wxWindow* tela, const std::string& chave = {}) const {
    const bool ocupada = std::find(em_curso_.begin(), em_curso_.end(), chave) != em_curso_.end();
    if (ocupada) anunciar(tela, texto_ocupado_);
    return ocupada;
  }
  // Marks a start under way; `texto_ocupado` is what the student hears meanwhile.
  void comecar(std::string texto_ocupado, std::string chave = {}) {
    texto_ocupado_ = std::move(texto_ocupado);
    em_curso_.push_back(std::move(chave));
  }
  void terminar(const std::string& chave = {}) {
    if (auto it = std::find(em_curso_.begin(), em_curso_.end(), chave); it != em_curso_.end())
      em_curso_.erase(it);
  }

  // The usual way: unless a start with this key is under way (then false, after the busy text),
  // marks it under way and runs `funcao` through executar_em_segundo_plano with `tela`, the
  // screen that owns this guard. The key is released just before either completion runs.
  template <class Funcao, class AoSucesso, class AoErro>
  bool executar(wxWindow* tela, std::string texto_ocupado, Funcao funcao, AoSucesso ao_sucesso,
                AoErro ao_erro, std::string chave = {}) {
    if (em_andamento(tela, chave)) return false;
    comecar(std::move(texto_ocupado), chave);
    auto soltar = [this, chave = std::move(chave)] { terminar(chave); };
    executar_em_segundo_plano(
        tela, std::move(funcao),
        [soltar, ao_sucesso = std::move(ao_sucesso)](auto&&... resultado) mutable {
          soltar();
          ao_sucesso(std::forward<decltype(resultado)>(resultado)...);
        },
        [soltar, ao_erro = std::move(ao_erro)](const std::string& mensagem) mutable {
          soltar();
          ao_erro(mensagem);
        });
    return true;
  }

 private:
  std::vector<std::string> em_curso_;  // the keys of the starts under way
  std::string texto_ocupado_;
};

// A panel holding a label and, below it, an empty text field of style `estilo` whose accessible
// name and hint are the label. Add the panel to a sizer; hide it to hide both.
std::pair<wxPanel*, wxTextCtrl*> campo_com_rotulo(wxWindow* painel_pai, const std::string& rotulo_texto,
                                                  long estilo = 0);
// A single-line field at least as high as GTK asks for its font: wx sizes it from its own font
// measure, which a larger desktop text size (200 %) leaves too small and cuts the text.
// campo_com_rotulo applies it; fields made by hand call it once made.
void altura_do_texto(wxTextCtrl* campo);
// Focusable read-only text named by its initial text, `largura` wide; 20 * (line breaks + 2)
// pixels high, or as high as the text wrapped at that width needs, in the parent's current
// background colour. Replacing the value later keeps the name.
wxTextCtrl* texto_explicativo(wxWindow* painel_pai, const std::string& texto, int largura = 420);
// A status line made with texto_explicativo, given a new text: its accessible name follows the
// text, its height fits the new text as texto_explicativo's does, it is hidden while empty (so
// Tab never stops on an empty, nameless field; create it hidden when it starts empty) and a new
// text is announced.
void atualizar_status(wxTextCtrl* campo, const std::string& texto);
// Buttons whose every press calls `ao_clicar` once: primary in COR_PRIMARIA/COR_BRANCO,
// secondary in the system's colours, a list entry left-aligned on COR_BRANCO with the subtitle
// (when not empty) on a second line; an "&" in a title is shown as typed.
wxButton* botao_primario(wxWindow* painel, const std::string& texto, std::function<void()> ao_clicar);
wxButton* botao_secundario(wxWindow* painel, const std::string& texto, std::function<void()> ao_clicar);
wxButton* item_lista_clicavel(wxWindow* painel_pai, const std::string& titulo, const std::string& subtitulo,
                              std::function<void()> ao_clicar);
// Marks a panel that holds many list entries, before any is made in it: its entries take their
// white from it instead of being styled again one by one.
void marcar_grupo_de_lista(wxWindow* grupo);
// A list entry's check box (a task's "Marcar ... como concluída"): like an entry's title, its
// label, shown as typed, ends in "…" when the list is narrower than it. Add it with wxEXPAND.
wxCheckBox* caixa_de_lista(wxWindow* painel_pai, const std::string& rotulo);

// Modal boxes parented to `janela`: errors captioned "Ops", information captioned "Lumaris".
// A box runs its own event loop, so completions (of this screen or another) may run while it is
// open and may replace the screen. mostrar_erro and mostrar_aviso give whether `janela` is still
// on screen when the box closes (see MolduraDeTelas); confirmar gives true only for Yes with
// `janela` still on screen. A handler that goes on after a box stops when it gets false.
bool mostrar_erro(wxWindow* janela, const std::string& mensagem);
bool mostrar_aviso(wxWindow* janela, const std::string& mensagem);
bool confirmar(wxWindow* janela, const std::string& titulo, const std::string& mensagem);

// The window whose screens replace each other, and the one rule that keeps a replaced screen's
// memory valid for the code still running on its behalf.
//
// A modal box or dialog runs a nested event loop. Inside it completions run, and one of them may
// replace the screen whose handler or completion opened the box; when the box closes, that code
// resumes inside a member function of the replaced screen. So:
//  - a replaced screen (aposentar) is hidden and disabled at once, but deleted only when no modal
//    box or dialog is open any more, that is when control is back in the outermost event loop,
//    where no code of that screen can be on the stack;
//  - it counts as gone from then on (janela_retirada): its completions are dropped and the box
//    helpers above give false, so the code that resumes after a box stops without touching the
//    screen or navigating;
//  - its Desmontavel windows are emptied first, in short idle slices, under the same rule.
// Every modal box and dialog in wx passes through wxModalDialogHook, so the count includes
// dialogs shown with ShowModal as well as the message boxes.
// A window of a screen that holds many children (a long list) and, once its screen is replaced,
// gives them back a few at a time: destroying thousands of widgets at once held the window for
// seconds.
class Desmontavel {
 public:
  // Destroys children until `prazo`; true once none is left.
  virtual bool desmontar_ate(std::chrono::steady_clock::time_point prazo) = 0;

 protected:
  ~Desmontavel() = default;
};

class MolduraDeTelas : public wxFrame, private wxModalDialogHook {
 public:
  MolduraDeTelas(const wxString& titulo, const wxSize& tamanho);
  ~MolduraDeTelas() override;
  MolduraDeTelas(const MolduraDeTelas&) = delete;
  MolduraDeTelas& operator=(const MolduraDeTelas&) = delete;

  bool aposentada(const wxWindow* tela) const;

 protected:
  // Takes `tela`, a child of this window, off the screen; it is deleted by the rule above.
  void aposentar(wxWindow* tela);

 private:
  int Enter(wxDialog* dialogo) override;
  void Exit(wxDialog* dialogo) override;
  void ao_ocioso(wxIdleEvent& evento);

  struct Aposentada {
    wxWindow* tela;
    std::vector<Desmontavel*> desmontaveis;
  };
  std::vector<wxDialog*> abertos_;
  std::vector<Aposentada> aposentadas_;
};

// Work done from idle time in slices (building a long list) needs the frame GTK paints after each
// slice: wx runs idle handlers again and again until an event is pending, and the frame's timer
// is not pending yet right after a slice, so two or three slices ran back to back in one stretch.
// pedir() asks GTK for the next frame of a window's top-level and calls `ao_fim` once that frame
// is painted, with how long its work took (from "before-paint" to "after-paint": layout and paint).
class EsperaDeQuadro {
 public:
  explicit EsperaDeQuadro(std::function<void(std::chrono::steady_clock::duration)> ao_fim);
  ~EsperaDeQuadro();
  EsperaDeQuadro(const EsperaDeQuadro&) = delete;
  EsperaDeQuadro& operator=(const EsperaDeQuadro&) = delete;

  // False when `janela` is not realized yet (it has no frames): nothing is then called.
  bool pedir(wxWindow* janela);
  // Whether a frame asked for is still to come.
  bool esperando() const;

 private:
  struct Relogio;
  std::unique_ptr<Relogio> relogio_;
  std::function<void(std::chrono::steady_clock::duration)> ao_fim_;
};

// True when `janela`, or a window it lives in, has been replaced (MolduraDeTelas::aposentar) or
// waits for wx's deferred deletion: the student has left it, whatever its memory still holds.
bool janela_retirada(const wxWindow* janela);

}  // namespace lumaris::ui
