/*
 * Gives screen tests a real main window, a session of their own and a server to answer them, with
 * helpers that find widgets and imitate input. One local server lives for the whole program, while
 * the session folder and window are made anew for each test. The shared state is auth: its latest
 * configuration names the server and session file in use, so a test switches to scripted answers
 * by configuring it again. For lists built in steps, idle turns and painted frames are recorded as
 * they happen and compared afterwards.
 */
#include "apoio_telas.h"

#include <gtk/gtk.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "identity/auth_manager.h"
#include "lumaris_teste/servidor_local.h"
#include "screens/lista_rolavel.h"

namespace lumaris::teste {

namespace {

// Null until the environment's SetUp has run, so configuracao_base may be called only while tests
// are running.
std::unique_ptr<ServidorLocal> servidor;

// One server for the whole test program; each test gets its own account on it.
class AmbienteServidor : public ::testing::Environment {
 public:
  void SetUp() override { servidor = std::make_unique<ServidorLocal>(); }
  void TearDown() override { servidor.reset(); }
};

// Registration happens during static initialisation, before main. GoogleTest takes ownership of
// the environment, so it is not deleted here.
[[maybe_unused]] const auto* const ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteServidor);

std::unique_ptr<PastaTemporaria> pasta_sessao;
std::atomic<int> contas{0};

Configuracao configuracao_para(const std::string& url) {
  Configuracao cfg;
  cfg.BASE_URL = url + "/orvane/api";
  cfg.IDENTITY_URL = url + "/v1/accounts";
  cfg.TOKEN_URL = url + "/v1/token";
  cfg.FIREBASE_API_KEY = "lumaris-local";
  return cfg;
}

Configuracao configuracao_base() { return configuracao_para(servidor->url()); }

}  // namespace

// Mnemonic marks are removed, so a button labelled "&Salvar" is found as "Salvar".
std::string rotulo(wxWindow* janela) { return wxControl::RemoveMnemonics(janela->GetLabel()).utf8_string(); }

wxButton* botao(wxWindow* raiz, const std::string& rotulo_botao) {
  return achar_por_rotulo<wxButton>(raiz, rotulo_botao);
}

wxTextCtrl* campo(wxWindow* raiz, const std::string& nome_acessivel) {
  return achar_por_nome<wxTextCtrl>(raiz, nome_acessivel);
}

// The search starts at the top-level window, so any window inside it will do as the argument.
// Without an announcer the result is empty.
std::string anunciado(wxWindow* janela) {
  auto* anunciador = achar_por_nome<wxStaticText>(wxGetTopLevelParent(janela), "lumaris-anunciador");
  return anunciador ? rotulo(anunciador) : std::string();
}

wxStaticText* texto_fixo(wxWindow* raiz, const std::string& texto) {
  for (auto* t : todos<wxStaticText>(raiz)) {
    // Wrapped texts break lines where blanks were.
    std::string visto = rotulo(t);
    std::replace(visto.begin(), visto.end(), '\n', ' ');
    if (visto == texto) return t;
  }
  return nullptr;
}

std::vector<std::string> rotulos_dos_botoes(wxWindow* raiz) {
  std::vector<std::string> rotulos;
  for (auto* b : todos<wxButton>(raiz)) rotulos.push_back(rotulo(b));
  return rotulos;
}

// Focus can arrive later than SetFocus, so it is awaited, and pending events then let the list
// scroll. The position goes through screen coordinates because the target need not be a direct
// child of the list.
void conferir_foco_visivel(wxScrolledWindow* lista, wxWindow* alvo) {
  alvo->SetFocus();
  ASSERT_TRUE(esperar_ate([&] { return wxWindow::FindFocus() == alvo; }));
  processar_eventos();
  const wxPoint topo = lista->ScreenToClient(alvo->GetScreenPosition());
  EXPECT_GE(topo.y, 0);
  EXPECT_LE(topo.y + alvo->GetSize().y, lista->GetClientSize().y);
}

// The answer has to fit the buttons: Yes for a question, OK for a plain notice. Other dialogs give
// no answer.
std::optional<int> sim_a_toda_caixa(wxDialog& caixa) {
  if (auto* mensagem = dynamic_cast<wxMessageDialog*>(&caixa))
    return mensagem->GetMessageDialogStyle() & wxYES_NO ? wxID_YES : wxID_OK;
  return std::nullopt;
}

// No key is pressed: the event is built by hand and handled synchronously, so its handlers have
// run on return.
void digitar_enter(wxTextCtrl* alvo) {
  ASSERT_NE(alvo, nullptr);
  wxCommandEvent evento(wxEVT_TEXT_ENTER, alvo->GetId());
  evento.SetEventObject(alvo);
  evento.SetString(alvo->GetValue());
  alvo->ProcessWindowEvent(evento);
}

// trava guards respostas and pedidos, which both the test's thread and the server's threads use.
struct BackendRoteirizado::Estado {
  httplib::Server servidor;
  std::thread linha;
  int porta = 0;
  mutable std::mutex trava;
  std::map<std::string, Roteiro> respostas;
  std::vector<Pedido> pedidos;
};

BackendRoteirizado::BackendRoteirizado() : estado_(std::make_unique<Estado>()) {
  auto atender = [this](const httplib::Request& pedido, httplib::Response& resposta) {
    Pedido registro;
    registro.metodo = pedido.method;
    // The first capture is what follows the API prefix, such as "paginas/criar.php"; responder
    // must be given the path in that form.
    registro.caminho = pedido.matches[1];
    for (const auto& [chave, valor] : pedido.params) registro.consulta.emplace(chave, valor);
    // With exceptions off, a malformed body becomes a discarded value instead of throwing inside
    // the handler.
    registro.corpo = pedido.body.empty() ? Json() : Json::parse(pedido.body, nullptr, false);
    Roteiro roteiro;
    {
      // The request is recorded before the lookup, so one without a script still appears in
      // pedidos(). The script is copied out and run after the lock is released; it may therefore
      // call responder or pedidos() itself without deadlocking.
      std::lock_guard trava(estado_->trava);
      estado_->pedidos.push_back(registro);
      auto it = estado_->respostas.find(registro.caminho);
      if (it != estado_->respostas.end()) roteiro = it->second;
    }
    if (!roteiro) {
      resposta.status = 404;
      resposta.set_content(R"({"sucesso":false,"erro":"rota sem roteiro"})", "application/json");
      return;
    }
    auto [status, corpo] = roteiro(registro);
    resposta.status = status;
    resposta.set_content(corpo.dump(), "application/json");
  };
  estado_->servidor.Get(R"(/orvane/api/(.*))", atender);
  estado_->servidor.Post(R"(/orvane/api/(.*))", atender);
  estado_->porta = estado_->servidor.bind_to_any_port("127.0.0.1");
  if (estado_->porta <= 0) throw std::runtime_error("scripted backend could not bind");
  // bind_to_any_port already listens, so requests queue until the loop below picks them up.
  estado_->linha = std::thread([this] { estado_->servidor.listen_after_bind(); });
}

BackendRoteirizado::~BackendRoteirizado() {
  // stop comes first: it ends the listening loop, without which join would wait forever.
  estado_->servidor.stop();
  estado_->linha.join();
}

void BackendRoteirizado::responder(const std::string& caminho, int status, const Json& corpo) {
  responder(caminho, [status, corpo](const Pedido&) { return std::pair{status, corpo}; });
}

// Replaces an earlier script for the same path, even while the server is running.
void BackendRoteirizado::responder(const std::string& caminho, Roteiro roteiro) {
  std::lock_guard trava(estado_->trava);
  estado_->respostas[caminho] = std::move(roteiro);
}

std::vector<BackendRoteirizado::Pedido> BackendRoteirizado::pedidos() const {
  std::lock_guard trava(estado_->trava);
  return estado_->pedidos;
}

// Filters the copy made by pedidos(), which takes the lock itself; holding trava here would
// deadlock.
std::vector<BackendRoteirizado::Pedido> BackendRoteirizado::pedidos(const std::string& caminho) const {
  std::vector<Pedido> achados;
  for (auto& pedido : pedidos())
    if (pedido.caminho == caminho) achados.push_back(pedido);
  return achados;
}

std::string BackendRoteirizado::url_api() const {
  return "http://127.0.0.1:" + std::to_string(estado_->porta) + "/orvane/api";
}

std::string TelaTeste::url_servidor() { return servidor->url(); }

// auth gets the new, empty folder before the window exists, so the window does not start on an
// earlier test's session file.
void TelaTeste::SetUp() {
  ASSERT_TRUE(servidor);
  pasta_sessao = std::make_unique<PastaTemporaria>();
  auth.configurar(configuracao_base(), pasta_sessao->caminho() / "sessao.json");
  janela_ = new JanelaPrincipal();
  janela_->Show();
}

// Destroy only schedules a top-level window's deletion, so events are processed while its session
// folder still exists. auth then returns to the shared server, because a scripted one does not
// outlast its test.
void TelaTeste::TearDown() {
  janela_->Destroy();
  janela_ = nullptr;
  processar_eventos();
  auth.configurar(configuracao_base(), pasta_sessao->caminho() / "sessao.json");
  pasta_sessao.reset();
}

// Only BASE_URL moves; the identity and token addresses stay on the shared server. Calling this
// again destroys the previous backend and invalidates its reference.
BackendRoteirizado& TelaTeste::backend_roteirizado() {
  backend_ = std::make_unique<BackendRoteirizado>();
  Configuracao cfg = configuracao_base();
  cfg.BASE_URL = backend_->url_api();
  auth.configurar(cfg, pasta_sessao->caminho() / "sessao.json");
  return *backend_;
}

void TelaTeste::usar_servidor(const std::string& url) {
  auth.configurar(configuracao_para(url), pasta_sessao->caminho() / "sessao.json");
}

// The counter keeps addresses distinct even within one test: suite TelaLogin, test Entra and count
// 3 give "TelaLogin-Entra-3" before the at sign. The cast is needed because isalnum is undefined
// for negative char values.
std::string TelaTeste::email_novo() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string nome = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : nome)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return nome + "-" + std::to_string(++contas) + "@escola.test";
}

void TelaTeste::entrar_com_conta_nova() { auth.criar_conta("Aluna Teste", email_novo(), "segredo123"); }

Json TelaTeste::post(const std::string& caminho, const Json& corpo) { return api::post(caminho, corpo); }

Json TelaTeste::get(const std::string& caminho, const Parametros& params) {
  return api::get(caminho, params);
}

// The id is looked up by name in the listing, where the first match wins, so the name should be
// unique in the account. A numeric id 7 comes back as "7".
std::string TelaTeste::criar_caderno(const std::string& nome, const std::string& materia,
                                     const std::string& professor) {
  post("cadernos/criar.php", {{"nome", nome}, {"materia", materia}, {"professor", professor}});
  for (const Json& caderno : get("cadernos/listar.php").value("cadernos", Json::array()))
    if (caderno.value("nome", "") == nome)
      return caderno["id"].is_string() ? caderno["id"].get<std::string>() : caderno["id"].dump();
  ADD_FAILURE() << "the new notebook is not listed: " << nome;
  return {};
}

// The window must already be realised, or it has no frame clock. Both hooks keep a pointer to this
// object, so it must stay at one address until the destructor removes them.
TurnosDaLista::TurnosDaLista(wxWindow* janela, std::function<std::size_t()> contar)
    : janela_(janela), contar_(std::move(contar)) {
  GdkFrameClock* relogio = gtk_widget_get_frame_clock(janela->GetHandle());
  EXPECT_NE(relogio, nullptr);
  if (relogio) {
    relogio_ = g_object_ref(relogio);
    ligacao_ = g_signal_connect_swapped(relogio, "after-paint", G_CALLBACK(+[](TurnosDaLista* turnos) {
                                          ++turnos->quadros_;
                                          turnos->pintadas_.push_back(turnos->contar_());
                                        }),
                                        this);
  }
  janela->Bind(wxEVT_IDLE, &TurnosDaLista::ao_ocioso, this);
}

TurnosDaLista::~TurnosDaLista() {
  if (janela_) janela_->Unbind(wxEVT_IDLE, &TurnosDaLista::ao_ocioso, this);
  if (relogio_) {
    g_signal_handler_disconnect(relogio_, ligacao_);
    g_object_unref(relogio_);
  }
}

// Skip lets the other idle handlers run too; without it, this observer could stop the work it
// measures.
void TurnosDaLista::ao_ocioso(wxIdleEvent& evento) {
  evento.Skip();
  turnos_.push_back({contar_(), quadros_});
}

// A turn made entries when the count grew by the next turn; the frames counted at its own turn
// are those painted before its work.
std::vector<std::size_t> TurnosDaLista::frames_dos_turnos() const {
  // Turns of (entries, frames) (0,1), (5,2), (5,2), (9,3) give 1 and 2: the count grew after the
  // first and third. The last turn has no successor to compare with.
  std::vector<std::size_t> quadros;
  for (std::size_t i = 0; i + 1 < turnos_.size(); ++i)
    if (turnos_[i + 1].entradas > turnos_[i].entradas) quadros.push_back(std::size_t(turnos_[i].quadros));
  return quadros;
}

// True only if some frame was painted at exactly this count; a count passed between two frames is
// not found.
bool TurnosDaLista::pintou(std::size_t entradas) const {
  return std::find(pintadas_.begin(), pintadas_.end(), entradas) != pintadas_.end();
}

std::size_t TurnosDaLista::turnos_com_entradas() const { return frames_dos_turnos().size(); }

// Frame numbers must rise strictly: 1, 2, 4 passes, while 1, 2, 2 fails because two building turns
// shared a frame.
void TurnosDaLista::conferir_um_quadro_por_turno() const {
  const auto quadros = frames_dos_turnos();
  for (std::size_t i = 0; i + 1 < quadros.size(); ++i)
    EXPECT_LT(quadros[i], quadros[i + 1]) << "no frame painted between turns " << i << " and " << i + 1;
}

// The current panel is fetched again on each try, since navigation may replace it. An empty list,
// the loading text or unfinished building all mean waiting on; only the panel's first list is
// examined.
bool TelaTeste::esperar_lista_carregada() {
  return esperar_ate([&] {
    wxWindow* atual = janela_->painel_atual();
    if (!atual) return false;
    auto listas = todos<ListaRolavel>(atual);
    if (listas.empty()) return false;
    return !listas.front()->GetChildren().IsEmpty() && !campo(listas.front(), "Carregando...") &&
           !listas.front()->construindo();
  });
}

}  // namespace lumaris::teste
