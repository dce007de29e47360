#include "apoio_telas.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "identity/auth_manager.h"
#include "lumaris_teste/servidor_local.h"
#include "screens/lista_rolavel.h"

int GanchoDeTeste::Enter(wxDialog* dialogo) {
  int resposta = wxTestingModalHook::Enter(dialogo);
  // An unexpected dialog would otherwise really be shown and wait for a human.
  return resposta == wxID_NONE ? wxID_CANCEL : resposta;
}

void GanchoDeTeste::ReportFailure(const wxString& mensagem) { ADD_FAILURE() << mensagem.utf8_string(); }

namespace lumaris::teste {

namespace {

// Catches dialogs shown outside any wxTEST_DIALOG: registered first, so asked last.
class GuardaDeDialogos : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialogo) override {
    std::string texto = dialogo->GetTitle().utf8_string();
    if (auto* caixa = dynamic_cast<wxMessageDialogBase*>(dialogo))
      texto += ": " + caixa->GetMessage().utf8_string();
    ADD_FAILURE() << "unexpected dialog " << texto;
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

std::unique_ptr<ServidorLocal> servidor;
std::unique_ptr<GuardaDeDialogos> guarda;

class AmbienteWx : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char nome[] = "teste_telas";
    static char* argv[] = {nome, nullptr};
    // wx owns the application object and deletes it in wxEntryCleanup.
    wxApp::SetInstance(new wxApp());
    ASSERT_TRUE(wxEntryStart(argc, argv));
    ASSERT_TRUE(wxTheApp && wxTheApp->CallOnInit());
    guarda = std::make_unique<GuardaDeDialogos>();
    guarda->Register();
    servidor = std::make_unique<ServidorLocal>();
  }
  void TearDown() override {
    servidor.reset();
    guarda->Unregister();
    guarda.reset();
    wxEntryCleanup();
  }
};

[[maybe_unused]] const auto* const ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteWx);

std::unique_ptr<PastaTemporaria> pasta_sessao;
std::atomic<int> contas{0};

Configuracao configuracao_base() {
  Configuracao cfg;
  const std::string url = servidor->url();
  cfg.BASE_URL = url + "/orvane/api";
  cfg.IDENTITY_URL = url + "/v1/accounts";
  cfg.TOKEN_URL = url + "/v1/token";
  cfg.FIREBASE_API_KEY = "lumaris-local";
  return cfg;
}

}  // namespace

void bombear() {
  wxTheApp->Yield(true);
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

bool esperar_ate(const std::function<bool()>& condicao, double segundos) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
  while (true) {
    bombear();
    if (condicao()) return true;
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string rotulo(wxWindow* janela) { return wxControl::RemoveMnemonics(janela->GetLabel()).utf8_string(); }

wxButton* botao(wxWindow* raiz, const std::string& rotulo_botao) {
  for (auto* b : todos<wxButton>(raiz))
    if (rotulo(b) == rotulo_botao) return b;
  return nullptr;
}

wxTextCtrl* campo(wxWindow* raiz, const std::string& nome_acessivel) {
  for (auto* c : todos<wxTextCtrl>(raiz))
    if (c->GetName().utf8_string() == nome_acessivel) return c;
  return nullptr;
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

void clicar(wxButton* alvo) {
  ASSERT_NE(alvo, nullptr);
  wxCommandEvent evento(wxEVT_BUTTON, alvo->GetId());
  evento.SetEventObject(alvo);
  alvo->ProcessWindowEvent(evento);
}

void marcar(wxCheckBox* alvo, bool valor) {
  ASSERT_NE(alvo, nullptr);
  alvo->SetValue(valor);
  wxCommandEvent evento(wxEVT_CHECKBOX, alvo->GetId());
  evento.SetEventObject(alvo);
  evento.SetInt(valor ? 1 : 0);
  alvo->ProcessWindowEvent(evento);
}

void escolher(wxRadioButton* alvo) {
  ASSERT_NE(alvo, nullptr);
  alvo->SetValue(true);
  wxCommandEvent evento(wxEVT_RADIOBUTTON, alvo->GetId());
  evento.SetEventObject(alvo);
  evento.SetInt(1);
  alvo->ProcessWindowEvent(evento);
}

void digitar_enter(wxTextCtrl* alvo) {
  ASSERT_NE(alvo, nullptr);
  wxCommandEvent evento(wxEVT_TEXT_ENTER, alvo->GetId());
  evento.SetEventObject(alvo);
  evento.SetString(alvo->GetValue());
  alvo->ProcessWindowEvent(evento);
}

int Caixa::Invoke(wxDialog* dialogo) const {
  auto* caixa = dynamic_cast<wxMessageDialogBase*>(dialogo);
  if (!caixa) {
    ADD_FAILURE() << "expected a message box, got the dialog " << dialogo->GetTitle().utf8_string();
    return wxID_CANCEL;
  }
  if (vista_) {
    vista_->titulo = caixa->GetTitle().utf8_string();
    vista_->mensagem = caixa->GetMessage().utf8_string();
    vista_->estilo = caixa->GetMessageDialogStyle();
  }
  return resposta_;
}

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
    registro.caminho = pedido.matches[1];
    for (const auto& [chave, valor] : pedido.params) registro.consulta.emplace(chave, valor);
    registro.corpo = pedido.body.empty() ? Json() : Json::parse(pedido.body, nullptr, false);
    Roteiro roteiro;
    {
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
  estado_->servidor.stop();
  estado_->linha.join();
}

void BackendRoteirizado::responder(const std::string& caminho, int status, const Json& corpo) {
  responder(caminho, [status, corpo](const Pedido&) { return std::pair{status, corpo}; });
}

void BackendRoteirizado::responder(const std::string& caminho, Roteiro roteiro) {
  std::lock_guard trava(estado_->trava);
  estado_->respostas[caminho] = std::move(roteiro);
}

std::vector<BackendRoteirizado::Pedido> BackendRoteirizado::pedidos() const {
  std::lock_guard trava(estado_->trava);
  return estado_->pedidos;
}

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

void TelaTeste::SetUp() {
  ASSERT_TRUE(servidor);
  pasta_sessao = std::make_unique<PastaTemporaria>();
  auth.configurar(configuracao_base(), pasta_sessao->caminho() / "sessao.json");
  janela_ = new JanelaPrincipal();
  janela_->Show();
}

void TelaTeste::TearDown() {
  janela_->Destroy();
  janela_ = nullptr;
  bombear();
  bombear();
  auth.configurar(configuracao_base(), pasta_sessao->caminho() / "sessao.json");
  pasta_sessao.reset();
}

BackendRoteirizado& TelaTeste::backend_roteirizado() {
  backend_ = std::make_unique<BackendRoteirizado>();
  Configuracao cfg = configuracao_base();
  cfg.BASE_URL = backend_->url_api();
  auth.configurar(cfg, pasta_sessao->caminho() / "sessao.json");
  return *backend_;
}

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

std::string TelaTeste::criar_caderno(const std::string& nome, const std::string& materia,
                                     const std::string& professor) {
  post("cadernos/criar.php", {{"nome", nome}, {"materia", materia}, {"professor", professor}});
  for (const Json& caderno : get("cadernos/listar.php").value("cadernos", Json::array()))
    if (caderno.value("nome", "") == nome)
      return caderno["id"].is_string() ? caderno["id"].get<std::string>() : caderno["id"].dump();
  ADD_FAILURE() << "the new notebook is not listed: " << nome;
  return {};
}

bool TelaTeste::esperar_lista_carregada() {
  return esperar_ate([&] {
    wxWindow* atual = janela_->painel_atual();
    if (!atual) return false;
    auto listas = todos<ListaRolavel>(atual);
    if (listas.empty()) return false;
    return !listas.front()->GetChildren().IsEmpty() && !texto_fixo(listas.front(), "Carregando...");
  });
}

}  // namespace lumaris::teste
