// The background runner: results and failures reach the UI thread in posting order, also under
// a modal dialog, and nothing reaches a window that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <wx/weakref.h>

#include "backend/api_client.h"
#include "identity/auth_manager.h"
#include "teste_gui.h"
#include "ui/ui_helpers.h"

namespace lumaris::ui {
namespace {

using teste::esperar_ate;

// A worker that waits for its turn, so the test decides the order in which results are posted.
class Turnos {
 public:
  void esperar(int turno) {
    std::unique_lock trava(mutex_);
    cv_.wait(trava, [&] { return atual_ == turno; });
  }
  void passar() {
    {
      std::lock_guard trava(mutex_);
      ++atual_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int atual_ = 0;
};

// Passes the turn when the worker's function object dies, which is after its result was posted.
class PassaTurno {
 public:
  explicit PassaTurno(std::shared_ptr<Turnos> turnos) : turnos_(std::move(turnos)) {}
  PassaTurno(PassaTurno&&) = default;
  PassaTurno& operator=(PassaTurno&&) = delete;
  ~PassaTurno() {
    if (turnos_) turnos_->passar();
  }

 private:
  std::shared_ptr<Turnos> turnos_;
};

// Raises a flag when the worker's function object dies, which is after its result was posted.
class AoTerminar {
 public:
  explicit AoTerminar(std::shared_ptr<std::atomic<bool>> terminou) : terminou_(std::move(terminou)) {}
  AoTerminar(AoTerminar&&) = default;
  AoTerminar& operator=(AoTerminar&&) = delete;
  ~AoTerminar() {
    if (terminou_) *terminou_ = true;
  }

 private:
  std::shared_ptr<std::atomic<bool>> terminou_;
};

// Stands for state a completion captures that must not be touched off the UI thread (wx
// objects share reference counts without locks): it records the thread every copy dies on.
class Sentinela {
 public:
  struct Registro {
    std::mutex mutex;
    int vivas = 0;
    std::vector<std::thread::id> mortes;
  };
  explicit Sentinela(std::shared_ptr<Registro> registro) : registro_(std::move(registro)) { nascer(); }
  Sentinela(const Sentinela& outra) : registro_(outra.registro_) { nascer(); }
  Sentinela& operator=(const Sentinela&) = delete;
  ~Sentinela() {
    std::lock_guard trava(registro_->mutex);
    --registro_->vivas;
    registro_->mortes.push_back(std::this_thread::get_id());
  }

 private:
  void nascer() {
    std::lock_guard trava(registro_->mutex);
    ++registro_->vivas;
  }
  std::shared_ptr<Registro> registro_;
};

class Executor : public testing::Test {
 protected:
  void SetUp() override { janela_ = new wxFrame(nullptr, wxID_ANY, "executor"); }
  void TearDown() override { janela_->Destroy(); }
  wxFrame* janela_ = nullptr;
};

TEST_F(Executor, EntregaValoresEVoidAoSucesso) {
  std::optional<int> numero;
  std::optional<std::string> texto;
  std::unique_ptr<std::string> so_movivel;
  bool sem_resultado = false;
  int erros = 0;
  auto contar_erro = [&](const std::string&) { ++erros; };
  executar_em_segundo_plano(
      janela_, [] { return 42; }, [&](int n) { numero = n; }, contar_erro);
  executar_em_segundo_plano(
      janela_, [] { return std::string("coração"); }, [&](std::string t) { texto = t; }, contar_erro);
  executar_em_segundo_plano(
      janela_, [] { return std::make_unique<std::string>("só"); },
      [&](std::unique_ptr<std::string> p) { so_movivel = std::move(p); }, contar_erro);
  std::thread::id fio_do_trabalho;
  std::thread::id fio_da_conclusao;
  executar_em_segundo_plano(
      janela_, [&fio_do_trabalho] { fio_do_trabalho = std::this_thread::get_id(); },
      [&] {
        fio_da_conclusao = std::this_thread::get_id();
        sem_resultado = true;
      },
      contar_erro);

  ASSERT_TRUE(esperar_ate([&] { return numero && texto && so_movivel && sem_resultado; }));
  EXPECT_EQ(*numero, 42);
  EXPECT_EQ(*texto, "coração");
  EXPECT_EQ(*so_movivel, "só");
  EXPECT_EQ(erros, 0);
  EXPECT_NE(fio_do_trabalho, std::this_thread::get_id());
  EXPECT_EQ(fio_da_conclusao, std::this_thread::get_id());
}

TEST_F(Executor, QualquerFalhaViraSuaMensagem) {
  struct Caso {
    const char* nome;
    std::function<void()> lancar;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"ErroApi", [] { throw ErroApi("Falha de conexão: tempo esgotado"); },
       "Falha de conexão: tempo esgotado"},
      {"ErroAutenticacao", [] { throw ErroAutenticacao("Senha incorreta."); }, "Senha incorreta."},
      {"runtime_error", [] { throw std::runtime_error("disco cheio"); }, "disco cheio"},
      {"logic_error", [] { throw std::logic_error("índice"); }, "índice"},
      {"mensagem vazia", [] { throw ErroApi(""); }, ""},
      {"std::string", [] { throw std::string("texto solto"); }, "texto solto"},
      {"const char*", [] { throw "literal"; }, "literal"},
      {"int", [] { throw 7; }, "Erro inesperado (int)"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::optional<std::string> mensagem;
    bool sucesso = false;
    executar_em_segundo_plano(
        janela_, [lancar = caso.lancar] { lancar(); }, [&] { sucesso = true; },
        [&](const std::string& m) { mensagem = m; });
    ASSERT_TRUE(esperar_ate([&] { return mensagem.has_value(); }));
    EXPECT_EQ(*mensagem, caso.mensagem);
    EXPECT_FALSE(sucesso);
  }
}

TEST_F(Executor, ConclusoesNaOrdemEmQueForamPostadas) {
  // Workers started as 0..7 post their results in the order 5, 2, 7, 0, 3, 6, 1, 4.
  const std::vector<int> ordem_de_postagem = {5, 2, 7, 0, 3, 6, 1, 4};
  auto turnos = std::make_shared<Turnos>();
  std::vector<int> vistas;
  for (int trabalho = 0; trabalho < 8; ++trabalho) {
    const int turno = static_cast<int>(
        std::find(ordem_de_postagem.begin(), ordem_de_postagem.end(), trabalho) - ordem_de_postagem.begin());
    executar_em_segundo_plano(
        janela_,
        [turnos, turno, trabalho, passa = PassaTurno(turnos)] {
          turnos->esperar(turno);
          if (trabalho % 2) throw std::runtime_error(std::to_string(trabalho));
          return trabalho;
        },
        [&](int n) { vistas.push_back(n); }, [&](const std::string& m) { vistas.push_back(std::stoi(m)); });
  }
  ASSERT_TRUE(esperar_ate([&] { return vistas.size() == 8; }));
  EXPECT_EQ(vistas, ordem_de_postagem);
}

TEST_F(Executor, JanelaDestruidaDescartaAConclusao) {
  for (const bool falhar : {false, true}) {
    SCOPED_TRACE(falhar ? "falha" : "sucesso");
    auto* tela = new wxPanel(janela_);
    auto liberar = std::make_shared<std::atomic<bool>>(false);
    // The completions hold the only other references: once it expires, the posted call has
    // been handled and thrown away.
    auto vigia = std::make_shared<int>(0);
    std::weak_ptr<int> vigia_fraca = vigia;
    bool rodou = false;
    executar_em_segundo_plano(
        tela,
        [liberar, falhar] {
          while (!*liberar) std::this_thread::yield();
          if (falhar) throw std::runtime_error("tarde demais");
          return 1;
        },
        [&rodou, vigia](int) { rodou = true; }, [&rodou, vigia](const std::string&) { rodou = true; });
    vigia.reset();
    tela->Destroy();
    *liberar = true;
    ASSERT_TRUE(esperar_ate([&] { return vigia_fraca.expired(); }));
    EXPECT_FALSE(rodou);
  }
}

TEST_F(Executor, JanelaAguardandoExclusaoDescartaAConclusao) {
  // A replaced screen stays in memory until idle time; a completion already queued for it, or
  // for a dialog of it, must not run in between.
  for (const bool dialogo : {false, true}) {
    SCOPED_TRACE(dialogo ? "diálogo da tela" : "tela");
    auto* tela = new wxPanel(janela_);
    wxWindow* alvo = dialogo ? static_cast<wxWindow*>(new wxDialog(tela, wxID_ANY, "resumo")) : tela;
    auto terminou = std::make_shared<std::atomic<bool>>(false);
    bool rodou = false;
    executar_em_segundo_plano(
        alvo, [fim = AoTerminar(terminou)] { return 1; }, [&](int) { rodou = true; },
        [&](const std::string&) { rodou = true; });
    wxTheApp->ScheduleForDestruction(tela);
    // Wait, without running the event loop, until the completion sits in the queue.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*terminou && std::chrono::steady_clock::now() < limite) std::this_thread::yield();
    ASSERT_TRUE(*terminou);
    wxWeakRef<wxWindow> tela_fraca(tela);
    ASSERT_TRUE(esperar_ate([&] { return !tela_fraca; }));
    EXPECT_FALSE(rodou);
  }
}

TEST_F(Executor, OQueAsConclusoesCapturamMorreNoFioDaInterface) {
  struct Caso {
    const char* nome;
    bool falhar;
    bool descartar;
  };
  for (const auto& caso :
       {Caso{"sucesso", false, false}, Caso{"falha", true, false}, Caso{"descartada", false, true}}) {
    SCOPED_TRACE(caso.nome);
    auto registro = std::make_shared<Sentinela::Registro>();
    auto* alvo = new wxPanel(janela_);
    auto liberar = std::make_shared<std::atomic<bool>>(false);
    int conclusoes = 0;
    {
      const Sentinela sentinela(registro);
      executar_em_segundo_plano(
          alvo,
          [liberar, falhar = caso.falhar] {
            while (!*liberar) std::this_thread::yield();
            if (falhar) throw std::runtime_error("x");
            return 1;
          },
          [sentinela, &conclusoes](int) { ++conclusoes; },
          [sentinela, &conclusoes](const std::string&) { ++conclusoes; });
    }
    if (caso.descartar) alvo->Destroy();
    *liberar = true;
    ASSERT_TRUE(esperar_ate([&] {
      std::lock_guard trava(registro->mutex);
      return registro->vivas == 0;
    }));
    EXPECT_EQ(conclusoes, caso.descartar ? 0 : 1);
    for (const auto& fio : registro->mortes) EXPECT_EQ(fio, std::this_thread::get_id());
    if (!caso.descartar) alvo->Destroy();
  }
}

TEST_F(Executor, ConclusaoRodaComDialogoModalAberto) {
  wxDialog dialogo(janela_, wxID_ANY, "resumo");
  auto* campo = new wxTextCtrl(&dialogo, wxID_ANY);
  auto aberto = std::make_shared<std::atomic<bool>>(false);
  // This call runs only once the modal loop is spinning; the work waits for it.
  wxTheApp->CallAfter([aberto] { *aberto = true; });
  executar_em_segundo_plano(
      &dialogo,
      [aberto] {
        while (!*aberto) std::this_thread::yield();
        return std::string("Resumo pronto");
      },
      [&](const std::string& texto) {
        campo->SetValue(wxString::FromUTF8(texto));
        dialogo.EndModal(wxID_OK);
      },
      [&](const std::string&) { dialogo.EndModal(wxID_ABORT); });
  // Bounds the wait should the completion never come; the result then fails the test.
  wxTimer guarda(&dialogo);
  dialogo.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialogo.EndModal(wxID_CANCEL); });
  guarda.StartOnce(20000);
  int resposta = 0;
  {
    teste::PermitirDialogoReal real;
    resposta = dialogo.ShowModal();
  }
  guarda.Stop();
  EXPECT_EQ(resposta, wxID_OK);
  EXPECT_EQ(campo->GetValue().utf8_string(), "Resumo pronto");
}

}  // namespace
}  // namespace lumaris::ui
