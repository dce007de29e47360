// The session manager: who the student is, the ID token kept fresh, and the saved login.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "backend/configuracao.h"
#include "backend/http.h"

namespace lumaris {

class ClienteHttp;

// An identity failure whose message is already in the student's words.
class ErroAutenticacao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GerenciadorAutenticacao {
 public:
  // Empty state and the built-in settings; touches neither the file nor the network.
  GerenciadorAutenticacao();
  ~GerenciadorAutenticacao();
  GerenciadorAutenticacao(const GerenciadorAutenticacao&) = delete;
  GerenciadorAutenticacao& operator=(const GerenciadorAutenticacao&) = delete;

  // Called once at start-up (and by tests) before any other operation.
  void configurar(const Configuracao& configuracao, const std::filesystem::path& caminho_sessao);
  // The same with other time-outs for the identity calls (tests shorten them).
  void configurar(const Configuracao& configuracao, const std::filesystem::path& caminho_sessao,
                  const Prazos& prazos_identidade);
  std::shared_ptr<const Configuracao> configuracao() const;

  // The clock and the sleep of Google sign-in's polling. Tests put in their own, so that
  // intervals and deadlines of minutes take no time.
  struct RelogioGoogle {
    std::function<double()> agora;                // wall-clock seconds
    std::function<void(double segundos)> dormir;  // runs on the worker thread
  };
  void usar_relogio_google(RelogioGoogle relogio);

  // Resumes the saved login: ler_sessao_salva and then, when it gave true, retomar_sessao_lida.
  bool carregar_sessao_salva();
  // The resume in its two steps, so that start-up can leave the network call to a worker thread.
  // Reading puts the file's refresh token and name into the state, with no network call; true
  // when there is a refresh token to resume with. Resuming refreshes it (on any thread; it
  // waits for the identity service) and gives true when the session is live again.
  bool ler_sessao_salva();
  bool retomar_sessao_lida();
  // Why the last resume found a saved login and could not resume it, in the
  // student's words; given once, then empty. Empty too when there was none or it resumed.
  std::string tomar_motivo_retomada();
  void criar_conta(const std::string& nome, const std::string& email, const std::string& senha);
  void entrar(const std::string& email, const std::string& senha);

  // Google sign-in by the OAuth device flow; blocks the calling worker thread while it polls.
  // `ao_obter_codigo(codigo, url)` is called once, on this thread, before the first wait and must
  // return promptly; `deve_cancelar`, when given, is asked at the top of every polling cycle.
  using AoObterCodigo = std::function<void(const std::string& codigo, const std::string& url)>;
  using DeveCancelar = std::function<bool()>;
  void entrar_com_google(const AoObterCodigo& ao_obter_codigo, const DeveCancelar& deve_cancelar = {});
  void recuperar_senha(const std::string& email);
  void sair();
  std::string obter_token_valido();

  std::string nome() const;

 private:
  struct Estado;
  struct RespostaLogin;

  // These need the state lock held by the caller.
  void _salvar_sessao();
  void esquecer_sessao();
  void _aplicar_resposta_login(const RespostaLogin& dados);

  // Records why the resume failed, for tomar_motivo_retomada; gives false.
  bool _falhar_retomada(const std::string& motivo);
  // Runs under the refresh guard, never under the state lock; true when its reply was applied.
  bool _renovar_token(const std::string& refresh_enviado);
  // POST to `base` (IDENTITY_URL or TOKEN_URL) plus `chamada`, with the API key.
  Resposta _postar(std::string Configuracao::*base, const char* chamada, std::string corpo, const char* tipo);
  // POST a form to GOOGLE_OAUTH_URL plus `caminho`, without the API key.
  Resposta _postar_google(const char* caminho, const CamposFormulario& campos);

  std::unique_ptr<Estado> estado_;
};

// The one process-wide session manager.
extern GerenciadorAutenticacao auth;

}  // namespace lumaris
