// How long the page and notebook lists take from the backend's answer to the drawn list, the
// longest stretch the window was held while the rest was built, and the memory the entries
// take. The anchor, measured in the same run, is the chunked floor: a plain scrolled window of
// as many buttons (and check boxes for the tasks), in groups of 100, built in the same idle
// slices. A page list longer than ListaVirtual::LIMIAR makes its entries only when they are
// reached: for it the line gives, instead of the whole list, what reaching them costs (Tab through
// many entries across the groups' edges, a jump to the middle by the scroll bar, Shift+Tab from
// below the list) and how many entries were really made. Run under a display:
// tools/testes/com_tela.sh.
#include <wx/modalhook.h>
#include <wx/scrolwin.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "lumaris_teste/teclado_gtk.h"
#include "screens/lista_rolavel.h"
#include "screens/lista_virtual.h"
#include "screens/regras_texto.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"

namespace {

using lumaris::Json;

// Nobody is signed in, so each screen's own first load fails at once without any network; a
// box that might open meanwhile is answered here.
class SemCaixas : public wxModalDialogHook {
 protected:
  int Enter(wxDialog*) override { return wxID_OK; }
  void Exit(wxDialog*) override {}
};

using relogio = std::chrono::steady_clock;

double ms(relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long memoria_residente_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string linha; std::getline(status, linha);)
    if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6));
  return 0;
}

// What a list holds is the heap in use, not the resident set: memory freed by the list before
// stays resident and is reused, so every list but the first of a run seemed to cost almost
// nothing. GLib's own slice allocator keeps freed blocks too, hence G_SLICE=always-malloc.
long memoria_em_uso_kb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

void bombear() {
  wxTheApp->Yield(true);
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

// What one build took: until the first screenful was drawn, until every entry was in, the
// longest single turn of the event loop meanwhile, and the resident memory it added.
struct Medida {
  double primeira_tela_ms = 0;
  double completa_ms = 0;
  double maior_bloqueio_ms = 0;
  long memoria_kb = 0;
};

// Runs the main loop until `pronto`, timing every single dispatch: one dispatch (an idle slice,
// a repaint) is one stretch in which the window takes no input.
void bombear_ate(const std::function<bool()>& pronto, Medida& medida, relogio::time_point inicio,
                 long memoria_antes) {
  while (!pronto()) {
    const auto volta = relogio::now();
    gtk_main_iteration_do(FALSE);
    medida.maior_bloqueio_ms = std::max(medida.maior_bloqueio_ms, ms(relogio::now() - volta));
  }
  medida.completa_ms = ms(relogio::now() - inicio);
  medida.memoria_kb = memoria_em_uso_kb() - memoria_antes;
}

// Every fourth page is a task done, in the list and in its floor.
bool concluida(int i) { return i % 4 == 1; }

// One entry of the floor: the texts the screen shows for it.
struct EntradaPiso {
  std::string botao;
  std::string caixa;  // empty for a note or a notebook
  bool marcada = false;
};

// The chunked floor: the same entries written plainly, as buttons with the screens' own two-line
// texts and, for the tasks, check boxes above them, ticked where the tasks are done (GTK takes
// much longer to style a ticked box), in groups of 100, in a plain scrolled window, built in idle
// slices.
class Piso : public wxFrame {
 public:
  Piso(const wxSize& tamanho, std::vector<EntradaPiso> entradas)
      : wxFrame(nullptr, wxID_ANY, "piso", wxDefaultPosition, tamanho),
        entradas_(std::move(entradas)),
        n_(static_cast<int>(entradas_.size())) {
    rolavel_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    rolavel_->SetScrollRate(0, 12);
    rolavel_->SetSizer(new wxBoxSizer(wxVERTICAL));
    Bind(wxEVT_IDLE, [this](wxIdleEvent& evento) {
      // Nothing before comecar(): idle time while the frame is first shown is not on the clock.
      if (!comecou_ || pronto()) return;
      fazer_ate(n_, relogio::now() + std::chrono::milliseconds(25));
      if (!pronto()) evento.RequestMore();
    });
    Show();
  }
  void comecar() {
    comecou_ = true;
    fazer_ate(static_cast<int>(lumaris::ListaRolavel::ENTRADAS_PRIMEIRA_TELA), relogio::time_point::max());
  }
  bool pronto() const { return feitas_ == n_; }

 private:
  void fazer_ate(int limite, relogio::time_point prazo) {
    while (feitas_ < std::min(limite, n_) && relogio::now() < prazo) {
      if (feitas_ % 100 == 0) {
        if (grupo_) grupo_->Show();
        grupo_ = new wxPanel(rolavel_);
        // Filled hidden: GTK sizes a group once, when it is shown.
        if (feitas_) grupo_->Hide();
        grupo_->SetSizer(new wxBoxSizer(wxVERTICAL));
        rolavel_->GetSizer()->Add(grupo_, 0, wxEXPAND);
      }
      const EntradaPiso& entrada = entradas_[feitas_];
      auto* linha = new wxBoxSizer(wxVERTICAL);
      if (!entrada.caixa.empty()) {
        auto* caixa = new wxCheckBox(grupo_, wxID_ANY, wxString::FromUTF8(entrada.caixa));
        caixa->SetValue(entrada.marcada);
        linha->Add(caixa, 0, wxBOTTOM, 4);
      }
      linha->Add(new wxButton(grupo_, wxID_ANY, wxString::FromUTF8(entrada.botao), wxDefaultPosition,
                              wxDefaultSize, wxBU_LEFT),
                 1, wxEXPAND);
      grupo_->GetSizer()->Add(linha, 0, wxEXPAND | wxBOTTOM, 8);
      ++feitas_;
    }
    if (pronto() && grupo_) grupo_->Show();
    rolavel_->Layout();
    rolavel_->FitInside();
  }

  std::vector<EntradaPiso> entradas_;
  int n_;
  int feitas_ = 0;
  bool comecou_ = false;
  wxScrolledWindow* rolavel_;
  wxPanel* grupo_ = nullptr;
};

Medida medir_piso(const wxSize& tamanho, std::vector<EntradaPiso> entradas) {
  // A plain program: every window gets the idle and update-UI events, wx's default.
  const wxIdleMode ociosos = wxIdleEvent::GetMode();
  const wxUpdateUIMode atualizacoes = wxUpdateUIEvent::GetMode();
  wxIdleEvent::SetMode(wxIDLE_PROCESS_ALL);
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_ALL);
  auto* piso = new Piso(tamanho, std::move(entradas));
  bombear();
  Medida medida;
  const long memoria_antes = memoria_em_uso_kb();
  const auto inicio = relogio::now();
  piso->comecar();
  piso->Update();
  bombear();
  medida.primeira_tela_ms = ms(relogio::now() - inicio);
  bombear_ate([&] { return piso->pronto(); }, medida, inicio, memoria_antes);
  wxWeakRef<wxWindow> ainda_vivo(piso);
  piso->Destroy();
  while (ainda_vivo) bombear();
  wxIdleEvent::SetMode(ociosos);
  wxUpdateUIEvent::SetMode(atualizacoes);
  return medida;
}

lumaris::ListaRolavel* lista_de(wxWindow* raiz) {
  if (auto* lista = dynamic_cast<lumaris::ListaRolavel*>(raiz)) return lista;
  for (wxWindow* filho : raiz->GetChildren())
    if (auto* lista = lista_de(filho)) return lista;
  return nullptr;
}

bool botao_em(wxWindow* raiz) {
  for (wxWindow* filho : raiz->GetChildren())
    if (dynamic_cast<wxButton*>(filho) || botao_em(filho)) return true;
  return false;
}

Json paginas(int n) {
  Json lista = Json::array();
  for (int i = 0; i < n; ++i) {
    const std::string numero = std::to_string(i);
    Json pagina = {{"id", std::string("p").append(numero)},
                   {"titulo", std::string("Página ").append(numero)}};
    if (i % 2) {
      pagina["tipo"] = "tarefa";
      pagina["dataEntrega"] = "2026-03-10";
      pagina["concluida"] = concluida(i);
    } else {
      pagina["tipo"] = "nota";
    }
    lista.push_back(pagina);
  }
  return {{"paginas", lista}};
}

Json cadernos(int n) {
  Json lista = Json::array();
  for (int i = 0; i < n; ++i)
    lista.push_back({{"id", std::to_string(i)},
                     {"nome", std::string("Caderno ").append(std::to_string(i))},
                     {"professor", "Ana"},
                     {"totalPaginas", i},
                     {"tarefasPendentes", i % 3}});
  return {{"cadernos", lista}};
}

// The floor's entries, with the texts the notebook and dashboard screens make of the same records.
std::vector<EntradaPiso> piso_de_paginas(const Json& resposta) {
  namespace regras = lumaris::regras;
  std::vector<EntradaPiso> entradas;
  for (const Json& pagina : resposta["paginas"]) {
    EntradaPiso& entrada = entradas.emplace_back();
    entrada.botao = regras::texto_de(pagina, "titulo") + "\n" + regras::subtitulo_pagina(pagina);
    if (regras::eh_tarefa(pagina)) {
      entrada.caixa = regras::rotulo_concluir(pagina);
      entrada.marcada = regras::esta_concluida(pagina);
    }
  }
  return entradas;
}

std::vector<EntradaPiso> piso_de_cadernos(const Json& resposta) {
  namespace regras = lumaris::regras;
  std::vector<EntradaPiso> entradas;
  for (const Json& caderno : resposta["cadernos"])
    entradas.emplace_back().botao =
        regras::titulo_caderno(caderno) + "\n" + regras::subtitulo_caderno(caderno);
  return entradas;
}

// What reaching the entries of a list made on demand costs: the mean time of one Tab (the key,
// then every event and idle turn it causes) and the longest single stretch.
struct Percurso {
  double ms_por_parada = 0;
  double maior_bloqueio_ms = 0;
};

// Runs everything that is pending, timing each dispatch, until the loop has nothing left or
// `pronto` holds.
void esvaziar(
    double& maior_bloqueio_ms, const std::function<bool()>& pronto = [] { return false; }) {
  while (!pronto() && gtk_events_pending()) {
    const auto volta = relogio::now();
    gtk_main_iteration_do(FALSE);
    maior_bloqueio_ms = std::max(maior_bloqueio_ms, ms(relogio::now() - volta));
  }
}

Percurso percorrer(wxWindow* janela, int paradas, bool para_tras) {
  Percurso percurso;
  const auto inicio = relogio::now();
  for (int i = 0; i < paradas; ++i) {
    const auto tecla = relogio::now();
    lumaris::teste::teclar_tab(janela, para_tras);
    percurso.maior_bloqueio_ms = std::max(percurso.maior_bloqueio_ms, ms(relogio::now() - tecla));
    esvaziar(percurso.maior_bloqueio_ms);
  }
  percurso.ms_por_parada = ms(relogio::now() - inicio) / paradas;
  return percurso;
}

// Whether made groups cover the whole viewport.
bool vista_coberta(wxWindow* lista) {
  std::vector<wxRect> grupos;
  for (wxWindow* grupo : lista->GetChildren()) grupos.push_back(grupo->GetRect());
  std::sort(grupos.begin(), grupos.end(), [](const wxRect& a, const wxRect& b) { return a.y < b.y; });
  int topo = 0;
  for (const wxRect& grupo : grupos)
    if (grupo.y <= topo && grupo.GetBottom() + 1 > topo) topo = grupo.GetBottom() + 1;
  return topo >= lista->GetClientSize().GetHeight();
}

wxWindow* botao_rotulado(wxWindow* raiz, const wxString& rotulo) {
  for (wxWindow* filho : raiz->GetChildren()) {
    if (auto* botao = dynamic_cast<wxButton*>(filho); botao && botao->GetLabelText() == rotulo) return botao;
    if (wxWindow* achado = botao_rotulado(filho, rotulo)) return achado;
  }
  return nullptr;
}

// The list made on demand, after its first screenful: Tab from the first entry through
// PARADAS stops, a jump to the middle by the scroll bar until the viewport is covered, Shift+Tab
// from the button below the list through PARADAS stops.
void medir_sob_demanda(lumaris::JanelaPrincipal& janela, lumaris::ListaVirtual& lista, int n,
                       const Medida& medida, const Medida& piso) {
  constexpr int PARADAS = 300;
  lista.primeira_entrada()->SetFocus();
  double ignorado = 0;
  esvaziar(ignorado);
  const Percurso descendo = percorrer(&janela, PARADAS, false);

  double maior_salto_ms = 0;
  const auto salto = relogio::now();
  lista.Scroll(0, lista.GetVirtualSize().GetHeight() / 2 / 12);
  esvaziar(maior_salto_ms, [&] { return vista_coberta(&lista); });
  const double coberta_ms = ms(relogio::now() - salto);

  wxWindow* nova_pagina = botao_rotulado(janela.painel_atual(), wxString::FromUTF8("+ Nova página"));
  if (nova_pagina) nova_pagina->SetFocus();
  esvaziar(ignorado);
  const Percurso subindo = percorrer(&janela, PARADAS, true);

  const auto razao = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const std::size_t feitas = lista.entradas_feitas();
  std::printf(
      "caderno  %5d entradas, feitas ao serem alcançadas: 1ª tela %6.1f ms (piso: 1ª tela %6.1f ms, completo "
      "%7.1f ms), todas alcançáveis em %6.1f ms (razão %.3f do piso completo); Tab por %d paradas %.1f ms "
      "cada, maior bloqueio %5.1f ms; salto ao meio pela barra coberto em %.1f ms, maior bloqueio %5.1f ms; "
      "Shift+Tab de baixo por %d paradas %.1f ms cada, maior bloqueio %5.1f ms (piso %5.1f); feitas %zu de "
      "%d; "
      "memória na 1ª tela %5.1f KB/entrada da lista (piso %5.1f)\n",
      n, medida.primeira_tela_ms, piso.primeira_tela_ms, piso.completa_ms, medida.primeira_tela_ms,
      razao(medida.primeira_tela_ms, piso.completa_ms), PARADAS, descendo.ms_por_parada,
      descendo.maior_bloqueio_ms, coberta_ms, maior_salto_ms, PARADAS, subindo.ms_por_parada,
      subindo.maior_bloqueio_ms, piso.maior_bloqueio_ms, feitas, n, n ? double(medida.memoria_kb) / n : 0.0,
      n ? double(piso.memoria_kb) / n : 0.0);
  std::fflush(stdout);
}

// Times from handing `resposta` to the screen's completion until the first screenful is drawn
// and until every entry is in, against the chunked floor of as many entries. Returns the whole
// list's time over the floor's (0 for a list made on demand, or none built).
template <class Tela>
double medir(lumaris::JanelaPrincipal& janela, const char* nome, const Json& resposta, int n,
             std::vector<EntradaPiso> entradas_piso, const std::function<void()>& abrir,
             bool mostrar = true) {
  // Leaving the previous screen, with its list, is measured apart: until this one is on screen,
  // and until the old one is freed.
  wxWindow* anterior = janela.painel_atual();
  wxWeakRef<wxWindow> ainda_viva(anterior);
  const auto saida = relogio::now();
  abrir();
  janela.Update();
  bombear();
  // The next screen is on screen; the old one is taken apart from idle time meanwhile.
  const double ms_saida = ms(relogio::now() - saida);
  Medida desmontagem;
  bombear_ate([&] { return !ainda_viva; }, desmontagem, saida, 0);
  auto* tela = dynamic_cast<Tela*>(janela.painel_atual());
  lumaris::ListaRolavel* lista = tela ? lista_de(tela) : nullptr;
  if (!lista) {
    std::fprintf(stderr, "the %s screen was not built\n", nome);
    return 0;
  }
  // The failed first load ends with its "Tentar de novo" button in the list.
  while (!botao_em(lista)) bombear();
  bombear();

  Medida medida;
  const long memoria_antes = memoria_em_uso_kb();
  const auto inicio = relogio::now();
  tela->_ao_carregar_sucesso(resposta);
  janela.Update();
  bombear();
  medida.primeira_tela_ms = ms(relogio::now() - inicio);
  bombear_ate([&] { return !lista->construindo(); }, medida, inicio, memoria_antes);
  janela.Update();
  bombear();

  const Medida piso = medir_piso(janela.GetSize(), std::move(entradas_piso));
  if (auto* sob_demanda = dynamic_cast<lumaris::ListaVirtual*>(lista);
      sob_demanda && sob_demanda->sob_demanda()) {
    medir_sob_demanda(janela, *sob_demanda, n, medida, piso);
    std::printf(
        "         ao sair da tela anterior: esta na tela em %.1f ms, maior bloqueio %.1f ms, anterior "
        "desfeita em %.1f ms\n",
        ms_saida, desmontagem.maior_bloqueio_ms, desmontagem.completa_ms);
    return 0;
  }
  const auto razao = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  if (!mostrar) return 0;
  std::printf(
      "%-8s %5d entradas: 1ª tela %6.1f ms, completa %7.1f ms (piso %7.1f ms, razão %.2f), maior bloqueio "
      "%5.1f ms (piso %5.1f), memória %5.1f KB/entrada (piso %5.1f, razão %.2f); ao sair da tela anterior: "
      "esta na tela em %.1f ms, maior bloqueio %.1f ms, anterior desfeita em %.1f ms\n",
      nome, n, medida.primeira_tela_ms, medida.completa_ms, piso.completa_ms,
      n ? razao(medida.completa_ms, piso.completa_ms) : 0.0, medida.maior_bloqueio_ms, piso.maior_bloqueio_ms,
      n ? double(medida.memoria_kb) / n : 0.0, n ? double(piso.memoria_kb) / n : 0.0,
      n ? razao(double(medida.memoria_kb), double(piso.memoria_kb)) : 0.0, ms_saida,
      desmontagem.maior_bloqueio_ms, desmontagem.completa_ms);
  std::fflush(stdout);
  return razao(medida.completa_ms, piso.completa_ms);
}

// The median and range of one list's ratios over the repeated runs.
void resumir(const char* nome, int n, std::vector<double> razoes) {
  std::erase(razoes, 0.0);
  if (razoes.size() < 2) return;
  std::sort(razoes.begin(), razoes.end());
  const std::size_t meio = razoes.size() / 2;
  const double mediana = razoes.size() % 2 ? razoes[meio] : (razoes[meio - 1] + razoes[meio]) / 2;
  std::printf("%-8s %5d entradas: razão mediana %.2f em %zu medidas pareadas (%.2f a %.2f)\n", nome, n,
              mediana, razoes.size(), razoes.front(), razoes.back());
}

}  // namespace

int main(int argc, char** argv) {
  // The list lengths may be given on the command line (bench_listas 1000 5000), after "-n K" to
  // measure each list K times, each time against a floor built right after it; wx sees none.
  int vezes = 1;
  std::vector<int> tamanhos;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-n" && i + 1 < argc)
      vezes = std::max(1, std::atoi(argv[++i]));
    else
      tamanhos.push_back(std::atoi(argv[i]));
  }
  if (tamanhos.empty()) tamanhos = {100, 500, 1000, 5000};
  // GLib reads G_SLICE as it is loaded, before main.
  if (!std::getenv("G_SLICE")) {
    setenv("G_SLICE", "always-malloc", 1);
    execv("/proc/self/exe", argv);
  }
  argc = 1;
  // wx owns the application object and deletes it in wxEntryCleanup.
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  SemCaixas gancho;
  gancho.Register();

  auto* janela = new lumaris::JanelaPrincipal();
  janela->Show();
  bombear();
  // Each list is measured against a floor of the same entries.
  const auto caderno = [&](int n, bool mostrar = true) {
    const Json resposta = paginas(n);
    return medir<lumaris::TelaCaderno>(
        *janela, "caderno", resposta, n, piso_de_paginas(resposta),
        [&] { janela->ir_para_caderno("c1", "Caderno", "Ana"); }, mostrar);
  };
  const auto mochila = [&](int n, bool mostrar = true) {
    const Json resposta = cadernos(n);
    return medir<lumaris::TelaDashboard>(
        *janela, "mochila", resposta, n, piso_de_cadernos(resposta), [&] { janela->ir_para_dashboard(); },
        mostrar);
  };
  // What the first list of a kind pays once (styles, fonts, the screen's own widgets) is paid
  // here, for both sides, before anything is measured.
  caderno(50, false);
  mochila(50, false);
  std::printf("VmRSS no início: %ld kB\n", memoria_residente_kb());
  std::vector<std::vector<double>> razoes_caderno(tamanhos.size()), razoes_mochila(tamanhos.size());
  for (int vez = 0; vez < vezes; ++vez) {
    for (std::size_t t = 0; t < tamanhos.size(); ++t) razoes_caderno[t].push_back(caderno(tamanhos[t]));
    for (std::size_t t = 0; t < tamanhos.size(); ++t) razoes_mochila[t].push_back(mochila(tamanhos[t]));
  }
  for (std::size_t t = 0; t < tamanhos.size(); ++t) resumir("caderno", tamanhos[t], razoes_caderno[t]);
  for (std::size_t t = 0; t < tamanhos.size(); ++t) resumir("mochila", tamanhos[t], razoes_mochila[t]);
  // The last screen's closing time is the one printed for leaving it.
  caderno(0);
  janela->Destroy();
  bombear();

  gancho.Unregister();
  wxEntryCleanup();
  return 0;
}
