/*
 * Signs the student in by password, new account or Google's device flow, keeps the tokens in
 * memory and renews them shortly before they expire. A sign-in reply is decoded, checked for its
 * status and read in full before the state changes, so a bad one leaves the old session whole.
 * Settings are copied under `trava` and the network is used without it, while `guarda_renovacao`
 * keeps refreshes one at a time. Only the refresh token and the name are saved, so at start-up
 * `ler_sessao_salva` must come before `retomar_sessao_lida`, which trades that token for a live
 * session.
 */
#include "identity/auth_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "backend/texto.h"

namespace lumaris {

// Built before `main` and before the message map below, since globals of one file are built in
// order; its constructor must not use that map.
GerenciadorAutenticacao auth;

namespace {

using JsonLido = nlohmann::json;
// Request bodies keep their members in the order the identity service documents them.
using JsonEnviado = nlohmann::ordered_json;

// Keys are bare codes, without the explanation that may follow a colon, because `traduzir_erro`
// cuts it off before looking here.
const std::map<std::string, std::string> MENSAGENS_ERRO = {
    {"EMAIL_NOT_FOUND", "Não existe conta com esse email."},
    {"INVALID_PASSWORD", "Senha incorreta."},
    {"INVALID_LOGIN_CREDENTIALS", "Email ou senha incorretos."},
    {"EMAIL_EXISTS", "Já existe uma conta com esse email. Tente entrar."},
    {"WEAK_PASSWORD", "A senha precisa ter pelo menos 6 caracteres."},
    {"INVALID_EMAIL", "Email inválido."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "Muitas tentativas. Aguarde um instante e tente de novo."},
};
const char* const MENSAGEM_DESCONHECIDA = "Algo deu errado. Tente novamente.";
const char* const MENSAGEM_NAO_JSON =
    "Não foi possível conectar ao servidor de login. Verifique sua internet.";
const char* const MENSAGEM_INCOMPLETA = "O servidor de login respondeu algo inesperado. Tente novamente.";
const char* const MENSAGEM_SESSAO_EXPIRADA = "Sessão expirada. Entre novamente.";
const char* const MENSAGEM_SEM_LOGIN = "Você precisa entrar na sua conta.";
const char* const MENSAGEM_LOGIN_ILEGIVEL = "O login salvo não pôde ser lido. Entre de novo.";
const char* const MENSAGEM_GOOGLE_NAO_CONFIGURADO =
    "O login com Google ainda não foi configurado nesse app. Veja o README.md pra criar o Client ID no "
    "Google Cloud.";
const char* const MENSAGEM_GOOGLE_CANCELADO = "Login cancelado.";
const char* const MENSAGEM_GOOGLE_TEMPO = "Tempo esgotado pra confirmar o login. Tente novamente.";
const char* const MENSAGEM_GOOGLE_INCOMPLETA =
    "O Google não devolveu as informações esperadas. Tente novamente.";
const char* const ERRO_GOOGLE_DESCONHECIDO = "erro desconhecido";
const char* const PROVEDOR_GOOGLE = "google.com";  // Firebase's id for its Google provider
const char* const TIPO_JSON = "application/json";
const char* const TIPO_FORMULARIO = "application/x-www-form-urlencoded";

// Text typed by the student that is not valid UTF-8 goes out with replacement characters.
std::string texto_json(const JsonEnviado& corpo) {
  // The strict handler, nlohmann's default, would throw on malformed UTF-8.
  return corpo.dump(-1, ' ', false, JsonEnviado::error_handler_t::replace);
}

double agora() {
  using namespace std::chrono;
  // Wall-clock seconds with a fraction, the unit of `expira_em`.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

JsonLido decodificar_json(const Resposta& resposta) {
  // The last argument turns exceptions off: a syntax error gives a discarded value, tested next.
  JsonLido dados = JsonLido::parse(resposta.corpo, nullptr, false);
  // Callers that need the body of any reply decode before they look at the status, so an HTML page
  // sent with a 502 ends here and not in `traduzir_erro`.
  if (dados.is_discarded()) throw ErroAutenticacao(MENSAGEM_NAO_JSON);
  return dados;
}

// "WEAK_PASSWORD : Password should be at least 6 characters" → the code before the colon.
std::string traduzir_erro(const JsonLido& dados) {
  // Stays empty when the reply has another shape; the empty key is not in the map, so the general
  // message is used.
  std::string mensagem;
  if (dados.is_object()) {
    auto erro = dados.find("error");
    if (erro != dados.end() && erro->is_object()) {
      auto texto = erro->find("message");
      if (texto != erro->end() && texto->is_string()) mensagem = texto->get<std::string>();
    }
  }
  // Without a colon `find` gives npos and the whole text is the key. "WEAK_PASSWORD : Password..."
  // is cut to "WEAK_PASSWORD ", whose last blank `aparar` removes.
  auto encontrada = MENSAGENS_ERRO.find(aparar(mensagem.substr(0, mensagem.find(':'))));
  return encontrada == MENSAGENS_ERRO.end() ? MENSAGEM_DESCONHECIDA : encontrada->second;
}

// The pointer leads into `dados` and is good only while that object lives unchanged. A member
// holding JSON null is found, so it is not the same as an absent one.
const JsonLido* membro(const JsonLido& dados, const char* nome) {
  if (!dados.is_object()) return nullptr;
  auto valor = dados.find(nome);
  return valor == dados.end() ? nullptr : &*valor;
}

// Whole seconds given as a JSON number; `padrao` when absent or not a usable number.
long long segundos_ou(const JsonLido& dados, const char* nome, long long padrao) {
  const JsonLido* valor = membro(dados, nome);
  // The parser stores only whole numbers from zero up as unsigned, so -1, 2.5 and the text "5" all
  // give `padrao`, while 0 is taken as it is.
  if (valor && valor->is_number_unsigned()) return valor->get<long long>();
  return padrao;
}

std::string texto_obrigatorio(const JsonLido& dados, const char* nome) {
  const JsonLido* valor = membro(dados, nome);
  // Only absence or another type fails; an empty text passes.
  if (!valor || !valor->is_string()) throw ErroAutenticacao(MENSAGEM_INCOMPLETA);
  return valor->get<std::string>();
}

std::string texto_opcional(const JsonLido& dados, const char* nome) {
  const JsonLido* valor = membro(dados, nome);
  return valor && valor->is_string() ? valor->get<std::string>() : std::string();
}

// The moment the token stops counting as valid: a minute before the lifetime announced in
// `nome` (whole seconds, as decimal text or a number; 3600 when absent) runs out.
double expiracao(const JsonLido& dados, const char* nome) {
  // Counted from when the reply is read, a little after the token was issued; the minute taken off
  // below also has to cover that gap.
  const double recebida = agora();
  const JsonLido* valor = membro(dados, nome);
  long long segundos = 3600;
  if (valor && valor->is_string()) {
    const std::string texto = valor->get<std::string>();
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), segundos);
    // The text must be a number to its last character: "3600s" stops at the "s" and is refused, as
    // are "", "-5" and a value too large for the type.
    if (erro != std::errc() || fim != texto.data() + texto.size() || segundos < 0) {
      throw ErroAutenticacao(MENSAGEM_INCOMPLETA);
    }
  } else if (valor && valor->is_number_unsigned()) {
    segundos = valor->get<long long>();
  } else if (valor) {
    // Present but unusable, such as null, true or 2.5: unlike an absent member, this does not fall
    // back to 3600.
    throw ErroAutenticacao(MENSAGEM_INCOMPLETA);
  }
  // A lifetime of 3600 read at 1000 gives 4540. One under a minute gives a moment already past, so
  // the next request for a token renews it.
  return recebida + static_cast<double>(segundos) - 60.0;
}

// One line of plain ASCII: the two members in this order, each comma and colon followed by one
// blank, an empty field as null. nlohmann's ensure_ascii writes everything outside printable
// ASCII (DEL included) as lowercase \u escapes, above U+FFFF as a surrogate pair; malformed
// UTF-8 becomes U+FFFD rather than failing the save.
std::string conteudo_sessao(const std::string& refresh_token, const std::string& nome) {
  // Null for an empty field reads back as empty through `texto_opcional`, so saving and loading
  // agree.
  const auto valor = [](const std::string& texto) {
    if (texto.empty()) return std::string("null");
    return JsonLido(texto).dump(-1, ' ', true, JsonLido::error_handler_t::replace);
  };
  return "{\"refresh_token\": " + valor(refresh_token) + ", \"nome\": " + valor(nome) + "}";
}

// The temporary file of gravar_atomicamente: the session file's name, a dot and six characters.
bool eh_temporario_da_sessao(const std::filesystem::path& arquivo, const std::filesystem::path& sessao) {
  const std::string nome = arquivo.filename().string();
  const std::string prefixo = sessao.filename().string() + ".";
  // For "sessao.json" the prefix has 12 characters, so "sessao.json.aB3xYz" with 18 matches and
  // "sessao.json.bak" with 15 does not.
  return nome.size() == prefixo.size() + 6 && nome.compare(0, prefixo.size(), prefixo) == 0;
}

// A crash between creating and renaming the temporary file leaves it behind, with a refresh
// token in it: such leftovers go at start-up.
void apagar_restos(const std::filesystem::path& caminho) {
  std::error_code ec;
  // With `ec`, a folder that is missing or cannot be opened gives an empty loop, not an exception.
  for (const auto& entrada : std::filesystem::directory_iterator(caminho.parent_path(), ec)) {
    if (entrada.is_regular_file(ec) && eh_temporario_da_sessao(entrada.path(), caminho)) {
      std::filesystem::remove(entrada.path(), ec);
    }
  }
}

// The rename reaches the disk only once the folder itself is synced.
void sincronizar_pasta(const std::filesystem::path& pasta) {
  // A bare file name has an empty parent path, which means the current folder.
  const int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Not reported: the rename has already taken place, and only its survival of a power cut is in
  // question.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes a sibling file and renames it over the old one, so a crash or a full disk leaves
// either the old session or the new one, never half of one.
void gravar_atomicamente(const std::filesystem::path& caminho, const std::string& conteudo) {
  // It must be in the same folder, because a rename replaces a file in one step only within one
  // file system. mkstemp overwrites the six X in place, hence the writable buffer.
  std::string temporario = caminho.string() + ".XXXXXX";
  const int fd = mkstemp(temporario.data());  // created readable and writable by us only
  // A save that fails is silent: the session goes on in memory and the old file stays.
  if (fd < 0) return;
  bool ok = true;
  for (size_t escrito = 0; ok && escrito < conteudo.size();) {
    // `write` may take fewer bytes than asked, so the loop continues from where it stopped.
    const ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
    ok = n > 0;
    if (ok) escrito += static_cast<size_t>(n);
  }
  // The call stands before `&& ok` so that it runs even after a failed write; the same order below
  // makes sure the descriptor is closed.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // Renamed only after the contents are synced; otherwise a crash could leave the session's name
  // on a file whose data never reached the disk.
  if (!ok || std::rename(temporario.c_str(), caminho.c_str()) != 0) {
    ::unlink(temporario.c_str());
    return;
  }
  sincronizar_pasta(caminho.parent_path());
}

// Two levels above the program: /opt/lumaris/bin/lumaris gives /opt/lumaris/sessao.json. If the
// link cannot be read the path is empty and the result is "sessao.json" in the current folder.
std::filesystem::path caminho_padrao() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path() / "sessao.json";
}

}  // namespace

struct GerenciadorAutenticacao::Estado {
  // The state lock: the fields below and the session file.
  mutable std::mutex trava;
  // At most one refresh at a time; always taken before `trava`, never while holding it.
  std::mutex guarda_renovacao;

  // Never modified once published: `configurar` swaps the pointer, and whoever holds the earlier
  // one keeps a consistent set of settings.
  std::shared_ptr<const Configuracao> configuracao = std::make_shared<const Configuracao>();
  std::filesystem::path caminho_sessao = caminho_padrao();
  Prazos prazos = PRAZOS_IDENTIDADE;
  // Must be declared after `configuracao`, which its initializer reads. Shared, so a request under
  // way keeps its client alive when `configurar` replaces it.
  std::shared_ptr<ClienteHttp> sessao = std::make_shared<ClienteHttp>(configuracao->CA_FILE);
  // Time and sleep are replaced together through `usar_relogio_google`, so the polling loop can
  // run without real waits.
  RelogioGoogle relogio_google{
      agora, [](double segundos) { std::this_thread::sleep_for(std::chrono::duration<double>(segundos)); }};

  std::string id_token;
  std::string refresh_token;
  std::string uid;
  std::string email;
  std::string nome;
  // Zero counts as expired, so a refresh token just read from disk leads to a renewal before any
  // id token is handed out.
  double expira_em = 0;
  std::string motivo_retomada;
};

// A sign-in reply read in full before the state is touched: a missing token, a missing uid or a
// bad lifetime throws from the constructor. An absent email or display name is only empty.
struct GerenciadorAutenticacao::RespostaLogin {
  std::string id_token;
  std::string refresh_token;
  std::string uid;
  std::string email;
  double expira_em;
  std::string display_name;

  explicit RespostaLogin(const JsonLido& dados)
      : id_token(texto_obrigatorio(dados, "idToken")),
        refresh_token(texto_obrigatorio(dados, "refreshToken")),
        uid(texto_obrigatorio(dados, "localId")),
        email(texto_opcional(dados, "email")),
        expira_em(expiracao(dados, "expiresIn")),
        display_name(texto_opcional(dados, "displayName")) {}
};

GerenciadorAutenticacao::GerenciadorAutenticacao() : estado_(std::make_unique<Estado>()) {}

// Defined here because the unique_ptr needs the complete `Estado` to destroy it, and the header
// only declares that type.
GerenciadorAutenticacao::~GerenciadorAutenticacao() = default;

void GerenciadorAutenticacao::configurar(const Configuracao& configuracao,
                                         const std::filesystem::path& caminho_sessao) {
  configurar(configuracao, caminho_sessao, PRAZOS_IDENTIDADE);
}

void GerenciadorAutenticacao::configurar(const Configuracao& configuracao,
                                         const std::filesystem::path& caminho_sessao,
                                         const Prazos& prazos_identidade) {
  // Built before the lock is taken: readers are not held up, and if it throws the old settings
  // stay in force.
  auto sessao = std::make_shared<ClienteHttp>(configuracao.CA_FILE);
  std::lock_guard trava(estado_->trava);
  // The tokens are not touched: changing settings does not sign anyone out.
  estado_->configuracao = std::make_shared<const Configuracao>(configuracao);
  estado_->caminho_sessao = caminho_sessao;
  estado_->prazos = prazos_identidade;
  estado_->sessao = std::move(sessao);
}

std::shared_ptr<const Configuracao> GerenciadorAutenticacao::configuracao() const {
  std::lock_guard trava(estado_->trava);
  return estado_->configuracao;
}

void GerenciadorAutenticacao::usar_relogio_google(RelogioGoogle relogio) {
  std::lock_guard trava(estado_->trava);
  estado_->relogio_google = std::move(relogio);
}

std::string GerenciadorAutenticacao::nome() const {
  std::lock_guard trava(estado_->trava);
  return estado_->nome;
}

// Takes what it needs from the state under the lock, then talks to the service without it.
Resposta GerenciadorAutenticacao::_postar(std::string Configuracao::*base, const char* chamada,
                                          std::string corpo, const char* tipo) {
  std::shared_ptr<ClienteHttp> sessao;
  Requisicao requisicao;
  {
    std::lock_guard trava(estado_->trava);
    const Configuracao& cfg = *estado_->configuracao;
    // `base` selects which service is called. An address ending in "/v1/accounts" with ":signUp"
    // and key "k" ends in "/v1/accounts:signUp?key=k".
    requisicao.url = cfg.*base + chamada + "?" + codificar_formulario({{"key", cfg.FIREBASE_API_KEY}});
    requisicao.prazos = estado_->prazos;
    // The copy keeps the client alive through the request below, which runs without the lock.
    sessao = estado_->sessao;
  }
  requisicao.cabecalhos = {{"Content-Type", tipo}};
  requisicao.corpo = std::move(corpo);
  return sessao->enviar(requisicao);
}

// Differs from `_postar` in that no key goes in the address: Google's endpoints take the client's
// identity in the form body.
Resposta GerenciadorAutenticacao::_postar_google(const char* caminho, const CamposFormulario& campos) {
  std::shared_ptr<ClienteHttp> sessao;
  Requisicao requisicao;
  {
    std::lock_guard trava(estado_->trava);
    requisicao.url = estado_->configuracao->GOOGLE_OAUTH_URL + caminho;
    requisicao.prazos = estado_->prazos;
    sessao = estado_->sessao;
  }
  requisicao.cabecalhos = {{"Content-Type", TIPO_FORMULARIO}};
  requisicao.corpo = codificar_formulario(campos);
  return sessao->enviar(requisicao);
}

// The caller holds `trava` and has already put the new token and name in the state, since the file
// is written from there.
void GerenciadorAutenticacao::_salvar_sessao() {
  gravar_atomicamente(estado_->caminho_sessao, conteudo_sessao(estado_->refresh_token, estado_->nome));
}

// Runs with `trava` already held, as `sair` does; the mutex is not recursive, so taking it again
// here would deadlock.
void GerenciadorAutenticacao::esquecer_sessao() {
  Estado& e = *estado_;
  e.id_token.clear();
  e.refresh_token.clear();
  e.uid.clear();
  e.email.clear();
  e.nome.clear();
  e.expira_em = 0;
  std::error_code ec;
  // With `ec` a file that does not exist, or cannot be removed, raises no exception.
  std::filesystem::remove(e.caminho_sessao, ec);
}

// Needs `trava` held. It leaves `nome` alone because each way of signing in chooses the name by
// its own rule.
void GerenciadorAutenticacao::_aplicar_resposta_login(const RespostaLogin& dados) {
  Estado& e = *estado_;
  e.id_token = dados.id_token;
  e.refresh_token = dados.refresh_token;
  e.uid = dados.uid;
  e.email = dados.email;
  e.expira_em = dados.expira_em;
}

// The caller holds `guarda_renovacao` but not `trava`, which is taken here after the network call.
// True means the new tokens are in place and saved, false that the reply was dropped as stale; a
// refusal throws.
bool GerenciadorAutenticacao::_renovar_token(const std::string& refresh_enviado) {
  // The call suffix is empty because TOKEN_URL is already the whole address.
  Resposta resposta =
      _postar(&Configuracao::TOKEN_URL, "",
              codificar_formulario({{"grant_type", "refresh_token"}, {"refresh_token", refresh_enviado}}),
              TIPO_FORMULARIO);
  std::lock_guard trava(estado_->trava);
  // A sign-out or a new sign-in while the call was out makes this reply stale.
  if (estado_->refresh_token != refresh_enviado) return false;
  // Decoded only after the stale check, so a refusal of an old token is not reported against the
  // session that replaced it.
  JsonLido dados = decodificar_json(resposta);
  if (resposta.status != 200) throw ErroAutenticacao(MENSAGEM_SESSAO_EXPIRADA);
  // All four values are read before any is stored, so a missing member throws with the old session
  // intact. The names differ from those of a sign-in reply (`user_id`, not `localId`), so
  // RespostaLogin does not fit.
  std::string id_token = texto_obrigatorio(dados, "id_token");
  std::string refresh_token = texto_obrigatorio(dados, "refresh_token");
  std::string uid = texto_obrigatorio(dados, "user_id");
  const double expira_em = expiracao(dados, "expires_in");
  estado_->id_token = std::move(id_token);
  estado_->refresh_token = std::move(refresh_token);
  estado_->uid = std::move(uid);
  estado_->expira_em = expira_em;
  // The reply carries a refresh token that may differ from the one sent, so the file must follow
  // it.
  _salvar_sessao();
  return true;
}

std::string GerenciadorAutenticacao::obter_token_valido() {
  // Called with `trava` held. It throws when nobody is signed in, gives the token while it is
  // valid, and gives nothing when a refresh is due.
  const auto atual = [this]() -> std::optional<std::string> {
    if (estado_->refresh_token.empty()) throw ErroAutenticacao(MENSAGEM_SEM_LOGIN);
    if (agora() < estado_->expira_em) return estado_->id_token;
    return std::nullopt;
  };
  {
    std::lock_guard trava(estado_->trava);
    // The usual way out: a valid token never waits for a refresh guard.
    if (auto token = atual()) return *token;
  }
  std::lock_guard guarda(estado_->guarda_renovacao);
  std::string refresh_enviado;
  {
    // Another thread may have refreshed while this one waited for the guard.
    std::lock_guard trava(estado_->trava);
    if (auto token = atual()) return *token;
    refresh_enviado = estado_->refresh_token;
  }
  // The result can be ignored: after a stale reply the state holds either no session or a newer
  // one, and the lines below tell them apart.
  _renovar_token(refresh_enviado);
  std::lock_guard trava(estado_->trava);
  if (estado_->refresh_token.empty()) throw ErroAutenticacao(MENSAGEM_SEM_LOGIN);
  return estado_->id_token;
}

// With nothing usable on disk the second step is skipped, so no request is made.
bool GerenciadorAutenticacao::carregar_sessao_salva() { return ler_sessao_salva() && retomar_sessao_lida(); }

// Works on the disk alone, with no request. False without a reason means there was no saved
// session; false with a reason means there was one that could not be used.
bool GerenciadorAutenticacao::ler_sessao_salva() {
  std::filesystem::path caminho;
  {
    std::lock_guard trava(estado_->trava);
    caminho = estado_->caminho_sessao;
    estado_->motivo_retomada.clear();
  }
  apagar_restos(caminho);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(caminho, ec)) return false;
  try {
    const std::optional<std::string> texto = ler_arquivo(caminho);
    if (!texto) return _falhar_retomada(MENSAGEM_LOGIN_ILEGIVEL);
    JsonLido dados = JsonLido::parse(*texto, nullptr, false);
    // Also covers broken JSON, since a discarded value is not an object.
    if (!dados.is_object()) return _falhar_retomada(MENSAGEM_LOGIN_ILEGIVEL);
    // Carries the outcome out of the block, because `_falhar_retomada` takes `trava` itself and
    // would deadlock inside it.
    bool tem_token = false;
    {
      std::lock_guard trava(estado_->trava);
      estado_->refresh_token = texto_opcional(dados, "refresh_token");
      estado_->nome = texto_opcional(dados, "nome");
      tem_token = !estado_->refresh_token.empty();
    }
    // A file with a null token and the name "Lia" fails here, but the name stays in memory and
    // `entrar` may still use it.
    return tem_token || _falhar_retomada(MENSAGEM_LOGIN_ILEGIVEL);
  } catch (const std::exception& erro) {
    return _falhar_retomada(erro.what());
  }
}

bool GerenciadorAutenticacao::retomar_sessao_lida() {
  try {
    // Taken before `trava`, in the same order as `obter_token_valido`; the opposite order could
    // deadlock the two.
    std::lock_guard guarda(estado_->guarda_renovacao);
    std::string refresh_token;
    {
      std::lock_guard trava(estado_->trava);
      refresh_token = estado_->refresh_token;
    }
    return !refresh_token.empty() && _renovar_token(refresh_token);
  } catch (const std::exception& erro) {
    // A refusal or a lost connection leaves the refresh token and the file as they were, so a
    // later request for a token tries again.
    return _falhar_retomada(erro.what());
  }
}

// Callers must have released `trava`. It returns false so that they can record the reason and fail
// in one statement.
bool GerenciadorAutenticacao::_falhar_retomada(const std::string& motivo) {
  std::lock_guard trava(estado_->trava);
  estado_->motivo_retomada = "Não foi possível retomar seu último login. " + motivo;
  return false;
}

std::string GerenciadorAutenticacao::tomar_motivo_retomada() {
  std::lock_guard trava(estado_->trava);
  // Reading clears it, so a reason is given out once and a second call gets an empty text.
  return std::exchange(estado_->motivo_retomada, std::string());
}

void GerenciadorAutenticacao::criar_conta(const std::string& nome, const std::string& email,
                                          const std::string& senha) {
  const JsonEnviado corpo = {{"email", email}, {"password", senha}, {"returnSecureToken", true}};
  Resposta resposta = _postar(&Configuracao::IDENTITY_URL, ":signUp", texto_json(corpo), TIPO_JSON);
  JsonLido dados = decodificar_json(resposta);
  if (resposta.status != 200) throw ErroAutenticacao(traduzir_erro(dados));
  // Read before the name is sent, because that second request is made with the id token found
  // here.
  const RespostaLogin login(dados);

  // Best effort: the account exists either way, and the name is kept locally regardless.
  const JsonEnviado perfil = {
      {"idToken", login.id_token}, {"displayName", nome}, {"returnSecureToken", false}};
  // Only a failed exchange is swallowed here; a refusal comes back as an ordinary reply, whose
  // status is not looked at.
  try {
    _postar(&Configuracao::IDENTITY_URL, ":update", texto_json(perfil), TIPO_JSON);
  } catch (const ErroTransporte&) {
  }

  std::lock_guard trava(estado_->trava);
  _aplicar_resposta_login(login);
  estado_->nome = nome;
  _salvar_sessao();
}

void GerenciadorAutenticacao::entrar(const std::string& email, const std::string& senha) {
  const JsonEnviado corpo = {{"email", email}, {"password", senha}, {"returnSecureToken", true}};
  Resposta resposta =
      _postar(&Configuracao::IDENTITY_URL, ":signInWithPassword", texto_json(corpo), TIPO_JSON);
  JsonLido dados = decodificar_json(resposta);
  if (resposta.status != 200) throw ErroAutenticacao(traduzir_erro(dados));
  const RespostaLogin login(dados);

  std::lock_guard trava(estado_->trava);
  _aplicar_resposta_login(login);
  // The service's name wins, then the one already in memory, perhaps read from the saved file, and
  // "Aluno" only when both are empty.
  if (!login.display_name.empty()) {
    estado_->nome = login.display_name;
  } else if (estado_->nome.empty()) {
    estado_->nome = "Aluno";
  }
  _salvar_sessao();
}

// Blocks the calling thread until the student confirms, cancels or runs out of time. It asks for a
// code, shows it, polls for Google's token, and trades that for a Firebase session. `trava` is
// held only to copy settings at the start and to store the result.
void GerenciadorAutenticacao::entrar_com_google(const AoObterCodigo& ao_obter_codigo,
                                                const DeveCancelar& deve_cancelar) {
  std::shared_ptr<const Configuracao> cfg;
  RelogioGoogle relogio;
  {
    std::lock_guard trava(estado_->trava);
    cfg = estado_->configuracao;
    relogio = estado_->relogio_google;
  }
  // A reference into `*cfg`, good for the whole flow because `cfg` keeps those settings alive even
  // if `configurar` replaces them.
  const std::string& client_id = cfg->GOOGLE_CLIENT_ID;
  // A client id still holding the fill-in text counts as not configured, and fails before any
  // request.
  if (client_id.empty() || client_id.find("COLE_AQUI") != std::string::npos) {
    throw ErroAutenticacao(MENSAGEM_GOOGLE_NAO_CONFIGURADO);
  }

  Resposta resposta =
      _postar_google("/device/code", {{"client_id", client_id}, {"scope", "openid email profile"}});
  const JsonLido dispositivo = decodificar_json(resposta);
  if (resposta.status != 200) {
    std::string detalhe = texto_opcional(dispositivo, "error_description");
    if (detalhe.empty()) detalhe = texto_opcional(dispositivo, "error");
    if (detalhe.empty()) detalhe = ERRO_GOOGLE_DESCONHECIDO;
    throw ErroAutenticacao("Não consegui iniciar o login com Google: " + detalhe);
  }
  const std::string device_code = texto_opcional(dispositivo, "device_code");
  const std::string user_code = texto_opcional(dispositivo, "user_code");
  if (device_code.empty() || user_code.empty()) throw ErroAutenticacao(MENSAGEM_GOOGLE_INCOMPLETA);
  std::string url = texto_opcional(dispositivo, "verification_url");
  // The device flow standard names this member `verification_uri`; both spellings are tried before
  // the configured page.
  if (url.empty()) url = texto_opcional(dispositivo, "verification_uri");
  if (url.empty()) url = cfg->GOOGLE_DEVICE_PAGE_URL;
  double intervalo = static_cast<double>(segundos_ou(dispositivo, "interval", 5));
  // Uses the same clock as the loop, so a replaced one governs both. With 1800 seconds and a start
  // at 1000, no cycle begins from 2800 on.
  const double prazo = relogio.agora() + static_cast<double>(segundos_ou(dispositivo, "expires_in", 1800));

  // Runs on this thread after the deadline is fixed, so time spent in it counts against the
  // student.
  ao_obter_codigo(user_code, url);

  // The deadline is looked at only here, so a cycle that has started runs its sleep and its
  // poll to the end.
  std::optional<JsonLido> resposta_token;
  while (!resposta_token && relogio.agora() < prazo) {
    // Asked once per cycle, before the sleep, so a cancellation during the sleep takes effect only
    // after the next poll. An empty function means the wait cannot be cancelled.
    if (deve_cancelar && deve_cancelar()) throw ErroAutenticacao(MENSAGEM_GOOGLE_CANCELADO);
    relogio.dormir(intervalo);
    Resposta poll =
        _postar_google("/token", {{"client_id", client_id},
                                  {"client_secret", cfg->GOOGLE_CLIENT_SECRET},
                                  {"device_code", device_code},
                                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    JsonLido dados = decodificar_json(poll);
    if (poll.status == 200) {
      resposta_token = std::move(dados);
      break;
    }
    const std::string erro = texto_opcional(dados, "error");
    // This and `slow_down` are the two errors that mean "keep waiting"; any other, a denial or an
    // expired code included, ends the sign-in.
    if (erro == "authorization_pending") continue;
    // Starting from 5 seconds, two such replies make the wait 15.
    if (erro == "slow_down") {
      intervalo += 5;  // kept for every later cycle, as the protocol asks
      continue;
    }
    throw ErroAutenticacao("Login cancelado ou recusado pelo Google (" +
                           (erro.empty() ? std::string(ERRO_GOOGLE_DESCONHECIDO) : erro) + ").");
  }
  // Without a reply the loop ends normally only at the deadline; cancellation and refusal have
  // already thrown.
  if (!resposta_token) throw ErroAutenticacao(MENSAGEM_GOOGLE_TEMPO);
  const std::string id_token = texto_opcional(*resposta_token, "id_token");
  if (id_token.empty()) throw ErroAutenticacao(MENSAGEM_GOOGLE_INCOMPLETA);

  // `postBody` is form text inside a JSON member. The token can be joined unescaped because a JWT
  // uses only letters, digits, "-", "_" and dots.
  const JsonEnviado corpo = {{"postBody", "id_token=" + id_token + "&providerId=" + PROVEDOR_GOOGLE},
                             {"requestUri", cfg->FIREBASE_REQUEST_URI},
                             {"returnIdpCredential", true},
                             {"returnSecureToken", true}};
  resposta = _postar(&Configuracao::IDENTITY_URL, ":signInWithIdp", texto_json(corpo), TIPO_JSON);
  JsonLido dados = decodificar_json(resposta);
  if (resposta.status != 200) throw ErroAutenticacao(traduzir_erro(dados));
  // Firebase answers 200 without tokens when the address belongs to another account and
  // Google does not vouch for it: that account must be entered with its own password.
  const JsonLido* confirmar = membro(dados, "needConfirmation");
  // Comparing with true is false for a member of another type, where a conversion would throw. If
  // the reply does carry an id token, sign-in goes on.
  if (confirmar && *confirmar == true && !membro(dados, "idToken")) {
    throw ErroAutenticacao(MENSAGENS_ERRO.at("EMAIL_EXISTS"));
  }
  const RespostaLogin login(dados);

  std::lock_guard trava(estado_->trava);
  _aplicar_resposta_login(login);
  // Unlike `entrar`, the name in memory is not kept: without a display name it becomes "Aluno".
  estado_->nome = login.display_name.empty() ? "Aluno" : login.display_name;
  _salvar_sessao();
}

void GerenciadorAutenticacao::recuperar_senha(const std::string& email) {
  const JsonEnviado corpo = {{"requestType", "PASSWORD_RESET"}, {"email", email}};
  Resposta resposta = _postar(&Configuracao::IDENTITY_URL, ":sendOobCode", texto_json(corpo), TIPO_JSON);
  // The status comes first here, so the body of a success is never decoded; nothing in the session
  // changes either way.
  if (resposta.status == 200) return;
  throw ErroAutenticacao(traduzir_erro(decodificar_json(resposta)));
}

void GerenciadorAutenticacao::sair() {
  std::lock_guard trava(estado_->trava);
  // No request is made. Emptying the refresh token also makes a refresh still under way drop its
  // reply, so it cannot bring the session back.
  esquecer_sessao();
}

}  // namespace lumaris
