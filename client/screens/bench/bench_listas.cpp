// How long the page and notebook lists take from the backend's answer to the drawn list, and
// the program's resident memory afterwards. Run under a display: tools/testes/com_tela.sh.
#include <wx/modalhook.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "app/main_frame.h"
#include "screens/tela_caderno.h"
#include "screens/tela_dashboard.h"

namespace {

using lumaris::Json;

// Nobody is signed in, so each screen's own first load fails at once without any network;
// its error box is answered here.
class SemCaixas : public wxModalDialogHook {
 public:
  int caixas = 0;

 protected:
  int Enter(wxDialog*) override {
    ++caixas;
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

std::string memoria_residente() {
  std::ifstream status("/proc/self/status");
  for (std::string linha; std::getline(status, linha);)
    if (linha.rfind("VmRSS:", 0) == 0) return linha.substr(6);
  return "?";
}

void bombear() {
  wxTheApp->Yield(true);
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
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
      pagina["concluida"] = i % 4 == 1;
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

// Time from handing `resposta` to the screen's completion until the list is laid out, and
// until the window has been drawn with it.
template <class Tela>
void medir(lumaris::JanelaPrincipal& janela, SemCaixas& gancho, const char* nome, const Json& resposta, int n,
           const std::function<void()>& abrir) {
  // Leaving the previous screen, with its list, is measured apart: until it is freed.
  wxWindow* anterior = janela.painel_atual();
  wxWeakRef<wxWindow> ainda_viva(anterior);
  const int caixas_antes = gancho.caixas;
  using relogio = std::chrono::steady_clock;
  auto ms = [](relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const auto saida = relogio::now();
  abrir();
  while (ainda_viva) bombear();
  const double ms_saida = ms(relogio::now() - saida);
  while (gancho.caixas == caixas_antes) bombear();
  bombear();
  auto* tela = dynamic_cast<Tela*>(janela.painel_atual());
  if (!tela) {
    std::fprintf(stderr, "the %s screen was not built\n", nome);
    return;
  }

  const auto inicio = relogio::now();
  tela->_ao_carregar_sucesso(resposta);
  const auto disposta = relogio::now();
  janela.Update();
  bombear();
  const auto desenhada = relogio::now();
  std::printf(
      "%-8s %5d entradas: disposta %8.1f ms, desenhada %8.1f ms, VmRSS%s  (tela anterior fechada em %.1f "
      "ms)\n",
      nome, n, ms(disposta - inicio), ms(desenhada - inicio), memoria_residente().c_str(), ms_saida);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // wx owns the application object and deletes it in wxEntryCleanup.
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  SemCaixas gancho;
  gancho.Register();

  auto* janela = new lumaris::JanelaPrincipal();
  janela->Show();
  bombear();
  std::printf("VmRSS no início:%s\n", memoria_residente().c_str());
  for (int n : {100, 1000, 5000})
    medir<lumaris::TelaCaderno>(*janela, gancho, "caderno", paginas(n), n,
                                [&] { janela->ir_para_caderno("c1", "Caderno", "Ana"); });
  for (int n : {100, 1000, 5000})
    medir<lumaris::TelaDashboard>(*janela, gancho, "mochila", cadernos(n), n,
                                  [&] { janela->ir_para_dashboard(); });
  // The last screen's closing time is the one printed for leaving it.
  medir<lumaris::TelaCaderno>(*janela, gancho, "caderno", paginas(0), 0,
                              [&] { janela->ir_para_caderno("c1", "Caderno", "Ana"); });
  janela->Destroy();
  bombear();

  gancho.Unregister();
  wxEntryCleanup();
  return 0;
}
