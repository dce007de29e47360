#include "backend/aplicacao.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "backend/api.h"
#include "backend/armazenamento_cadernos_postgres.h"
#include "backend/armazenamento_cadernos_sqlite.h"
#include "backend/pagina_compartilhada.h"
#include "backend/rota_ocr.h"
#include "comum/cofre.h"
#include "comum/postgres.h"
#include "comum/utilidades.h"
#include "email/carteiro.h"
#include "identidade/identidade.h"

namespace lumaris::servidor {

namespace {

// PDF renders are CPU-bound: a few at once, and a short queue behind them.
std::size_t trabalhadores_pdf() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

// The photo upload sends up to 16 MiB of image.
constexpr std::size_t kMaximoCorpo = 20 * 1024 * 1024;
constexpr std::string_view kPrefixoApi = "/orvane/api/";
constexpr const char* kRotaFoto = "ocr/extrair.php";
// Every other call carries at most a page (2 MiB of text), with room for JSON's escapes.
constexpr std::size_t kMaximoCorpoApi = 8 * 1024 * 1024;
// Identity bodies are a few small members (the largest, a Google ID token, ~2 KB).
constexpr std::size_t kMaximoCorpoIdentidade = 16 * 1024;

// Only the server's own user may read the database and the keys: the folder is made 0700,
// and an existing one is brought back to that.
void preparar_pasta(const std::filesystem::path& pasta) {
  std::error_code erro;
  if (!std::filesystem::is_directory(pasta, erro)) std::filesystem::create_directories(pasta, erro);
  if (erro || ::chmod(pasta.c_str(), 0700) != 0)
    throw std::runtime_error("cannot create the data folder " + pasta.string());
}

bool comeca_com(const std::string& texto, std::string_view prefixo) { return texto.rfind(prefixo, 0) == 0; }

std::size_t limite_do_corpo(const std::string& caminho) {
  if (comeca_com(caminho, kPrefixoApi))
    return caminho.substr(kPrefixoApi.size()) == kRotaFoto ? kMaximoCorpo : kMaximoCorpoApi;
  if (comeca_com(caminho, "/v1/") || caminho == "/redefinir-senha") return kMaximoCorpoIdentidade;
  return ServidorHttp::kCorpoPadrao;
}

bool endereco_ip(const std::string& host) {
  in6_addr endereco{};
  return inet_pton(AF_INET, host.c_str(), &endereco) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &endereco) == 1;
}

void recusar(httplib::Response& res, int status, const std::string& mensagem) {
  responder_erro(res, status, mensagem);
  // The body, if any, stays unread: the connection cannot carry another request.
  ServidorHttp::fechar_depois_da_resposta();
}

std::string endereco_http(const std::string& host, int porta) {
  bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(porta);
}

// The share token is the path itself, and a decoded path may hold line breaks.
std::string caminho_para_registro(const std::string& caminho) {
  if (caminho.rfind("/c/", 0) == 0) return "/c/…";
  std::string limpo;
  for (char c : caminho) limpo += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return limpo;
}

std::string mensagem_para_status(int status) {
  switch (status) {
    case 401:
      return mensagens::kSessaoExpirada;
    case 404:
      return mensagens::kEnderecoNaoEncontrado;
    case 405:
      return mensagens::kMetodoNaoPermitido;
    case 413:
      return mensagens::kGrandeDemais;
    case 431:
      return mensagens::kCabecalhoGrandeDemais;
    case 503:
      return mensagens::kServidorOcupado;
    default:
      return status >= 500 ? mensagens::kErroInterno : mensagens::kPedidoInvalido;
  }
}

// The one place that knows the engines; handlers see only Armazenamento.
std::unique_ptr<Armazenamento> abrir_armazenamento(const ConfigServidor& config, PoolPostgres* postgres) {
  if (config.banco == "sqlite")
    return std::make_unique<ArmazenamentoSqlite>(config.pasta_dados / "cadernos.db");
  if (postgres) return std::make_unique<ArmazenamentoPostgres>(*postgres);
  throw ErroConfiguracao("DATABASE must be \"sqlite\" or \"postgresql\", got \"" + config.banco + "\"");
}

email::ConfigSmtp config_smtp(const ConfigServidor& config) {
  email::ConfigSmtp smtp;
  smtp.host = config.smtp_host;
  smtp.tls_implicito = config.smtp_tls_implicito;
  smtp.porta = config.smtp_porta != 0 ? config.smtp_porta : (smtp.tls_implicito ? 465 : 587);
  smtp.arquivo_ca = config.smtp_arquivo_ca;
  // The client gives up on an answer after about 30 s; a send waits at most 5 s in the queue.
  smtp.prazo_conexao = std::chrono::seconds(10);
  smtp.prazo_total = std::chrono::seconds(20);
  return smtp;
}

email::Mensagem mensagem_redefinicao(const std::string& remetente, const std::string& para,
                                     const std::string& link) {
  return {"Lumaris", remetente, para, "Redefinição de senha do Lumaris",
          "Olá,\n\nRecebemos um pedido para redefinir a senha da conta do Lumaris de " + para +
              ".\n\nPara escolher uma senha nova, abra este link (ele vale por uma hora e só pode ser usado "
              "uma vez):\n\n" +
              link + "\n\nSe você não pediu isso, ignore este e-mail: sua senha continua a mesma.\n"};
}

}  // namespace

Aplicacao::Aplicacao(ConfigServidor config, Relogio relogio) : config_(std::move(config)) {
  if (!relogio) relogio = relogio_do_sistema;
  if (config_.fonte_tokens == "emulador" && !host_loopback(config_.host))
    throw ErroConfiguracao(
        "TOKEN_SOURCE \"emulador\" accepts unsigned tokens and works only on a loopback address");
  preparar_pasta(config_.pasta_dados);

  servidor_.confiar_em(config_.proxies_confiaveis);
  servidor_.set_payload_max_length(kMaximoCorpo);
  servidor_.set_keep_alive_max_count(100);
  // Headers and body go out in separate writes; without this, Nagle holds small answers ~40 ms.
  servidor_.set_tcp_nodelay(true);
  porta_ = config_.porta == 0 ? servidor_.bind_to_any_port(config_.host)
                              : (servidor_.bind_to_port(config_.host, config_.porta) ? config_.porta : -1);
  if (porta_ <= 0)
    throw std::runtime_error("cannot listen on " + config_.host + ":" + std::to_string(config_.porta));
  servidor_.ampliar_fila_de_espera();
  endereco_ = endereco_http(config_.host, porta_);
  const std::string url_publica = config_.url_publica.empty() ? endereco_ : config_.url_publica;
  host_publico_ = host_da_url(url_publica);

  ConfigIdentidade config_identidade;
  config_identidade.chave_api = config_.chave_api;
  config_identidade.fonte_tokens = config_.fonte_tokens;
  config_identidade.projeto_id = config_.projeto_id;
  if (config_.url_certificados) config_identidade.url_certificados = *config_.url_certificados;
  config_identidade.clientes_google = config_.clientes_google;
  config_identidade.proxies_confiaveis = config_.proxies_confiaveis;
  if (config_.url_chaves_google) config_identidade.url_chaves_google = *config_.url_chaves_google;
  config_identidade.url_publica = url_publica;
  config_identidade.escuta_loopback = host_loopback(config_.host);
  config_identidade.pasta_dados = config_.pasta_dados;
  config_identidade.vida_chave_s = config_.dias_chave_assinatura * 24LL * 3600;
  config_identidade.relogio = relogio;
  if (!config_.smtp_remetente.empty() && !config_.smtp_senha.empty()) {
    // Sent without waiting, so that the answer takes as long for an unknown address as for a
    // known one; each address gets at most the hourly and daily limits' worth of links.
    email::Credenciais credenciais{
        config_.smtp_usuario.empty() ? config_.smtp_remetente : config_.smtp_usuario, config_.smtp_senha};
    config_identidade.enviar_link_redefinicao = [this, credenciais](const std::string& para,
                                                                    const std::string& link) {
      auto mensagem = mensagem_redefinicao(config_.smtp_remetente, para, link);
      if (email::recusa(mensagem)) return;
      carteiro_->enviar_sem_esperar("redefinicao:" + para, credenciais, mensagem);
    };
  }
  // Connects once now, so that a wrong address or password stops the start.
  if (config_.banco == "postgresql") postgres_ = std::make_unique<PoolPostgres>(config_.postgres);
  config_identidade.postgres = postgres_.get();
  identidade_ = std::make_unique<ServicoIdentidade>(config_identidade);

  armazenamento_ = abrir_armazenamento(config_, postgres_.get());
  // The send counts sit beside the notebooks, where every instance finds them.
  carteiro_ = std::make_unique<email::Carteiro>(
      config_smtp(config_),
      postgres_ ? email::abrir_contador_postgres(*postgres_)
                : email::abrir_contador_sqlite(config_.pasta_dados / "cadernos.db"),
      email::LimitesEnvio{}, relogio);
  cofre_ = std::make_unique<Cofre>(config_.pasta_dados / kArquivoCofre);
  resumidor_ = std::make_unique<documentos::Resumidor>(
      documentos::ConfigResumo{config_.resumo_url, config_.resumo_modelo, config_.resumo_chave}, std::cerr);
  gerador_pdf_ = std::make_unique<documentos::GeradorPdf>();
  fila_documentos_ =
      std::make_unique<documentos::FilaDocumentos>(trabalhadores_pdf(), 4 * trabalhadores_pdf());
  api_ = std::make_unique<ApiOrvane>(
      *armazenamento_, *identidade_, *cofre_, *carteiro_, url_publica, std::move(relogio),
      Documentos{*resumidor_, *fila_documentos_, *gerador_pdf_}, config_.megabytes_listas << 20);
  ocr_ = std::make_unique<ocr::ServicoOcr>(ocr::limites_pela_maquina());
  api_->adicionar_rota("POST", kRotaFoto,
                       [this](const Chamada& chamada) { return extrair_texto(*ocr_, chamada); });

  configurar_servidor();
  identidade_->registrar_rotas(servidor_);
  api_->registrar_rotas(servidor_);
}

Aplicacao::~Aplicacao() = default;

void Aplicacao::configurar_servidor() {
  using httplib::Request;
  using httplib::Response;
  servidor_.set_pre_routing_handler([this](const Request& req, Response& res) {
    registrar_inicio();
    return admitir(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
  });
  servidor_.set_logger([this](const Request& req, const Response& res) { registrar_pedido(req, res); });

  // Failures that no handler wrote a body for: too large, unknown path, bad request line.
  servidor_.set_error_handler(httplib::Server::HandlerWithResponse([](const Request& req, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.status = ServidorHttp::status_da_falha(res.status);
    if (res.status == 503) res.set_header("Retry-After", "5");
    if (req.path.rfind("/c/", 0) == 0 && res.status == 404) {
      res.set_content(html_link_indisponivel(), "text/html; charset=utf-8");
    } else {
      responder_erro(res, res.status, mensagem_para_status(res.status));
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  servidor_.set_exception_handler([](const Request& req, Response& res, std::exception_ptr erro) {
    std::string descricao = "unknown exception";
    try {
      if (erro) std::rethrow_exception(erro);
    } catch (const std::exception& e) {
      descricao = e.what();
    } catch (...) {
    }
    std::cerr << "error in " << req.method << " " << caminho_para_registro(req.path) << ": " << descricao
              << std::endl;
    responder_erro(res, 500, mensagens::kErroInterno);
  });
}

bool Aplicacao::host_aceito(const std::string& cabecalho) const {
  // Without a Host there is no browser behind the request, so nothing to rebind.
  if (cabecalho.empty()) return true;
  std::string host = host_da_url("http://" + cabecalho);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  // A page on another site reaches this server only under that site's own name (DNS
  // rebinding); an address typed as digits, or this server's own names, cannot be that.
  return host == "localhost" || endereco_ip(host) || host == host_publico_ || host == config_.host;
}

bool Aplicacao::admitir(const httplib::Request& req, httplib::Response& res) const {
  if (!host_aceito(req.get_header_value("Host"))) {
    recusar(res, 421, mensagens::kHostDesconhecido);
    return false;
  }
  const bool api = comeca_com(req.path, kPrefixoApi);
  if (api || comeca_com(req.path, "/c/")) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
  }
  if (comeca_com(req.path, "/c/")) {
    // The token is the address itself: it must not leak through Referer, and the page loads
    // nothing and may not be framed by another site.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header(
        "Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; form-action 'none'; frame-ancestors 'none'; "
        "base-uri 'none'");
  }
  const std::size_t limite = limite_do_corpo(req.path);
  ServidorHttp::limitar_corpo(limite);
  const bool tem_tamanho = req.has_header("Content-Length");
  const auto tamanho =
      tem_tamanho ? std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) : 0;
  if (tamanho > limite) {
    recusar(res, 413, mensagens::kGrandeDemais);
    return false;
  }
  // Whoever has no session never gets to send a large body.
  const bool grande =
      tamanho > ServidorHttp::kCorpoPadrao || (!tem_tamanho && req.has_header("Transfer-Encoding"));
  if (api && grande && !api_->autorizado(req)) {
    recusar(res, 401, mensagens::kSessaoExpirada);
    return false;
  }
  if (tamanho > ServidorHttp::kCorpoPadrao) {
    if (!ServidorHttp::reservar_corpo(tamanho)) {
      res.set_header("Retry-After", "5");
      recusar(res, 503, mensagens::kServidorOcupado);
      return false;
    }
    // The library appends the body as it reads it; grown by doubling, a body of n bytes would
    // briefly take 3n. The request object is the library's own, not const: only this handler
    // sees it as const.
    const_cast<httplib::Request&>(req).body.reserve(tamanho);
  }
  return true;
}

void Aplicacao::registrar_inicio() {
  std::lock_guard trava(mutex_inicios_);
  inicios_[std::this_thread::get_id()] = std::chrono::steady_clock::now();
}

void Aplicacao::registrar_pedido(const httplib::Request& req, const httplib::Response& res) {
  long long ms = 0;
  {
    std::lock_guard trava(mutex_inicios_);
    auto it = inicios_.find(std::this_thread::get_id());
    if (it != inicios_.end()) {
      ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - it->second)
              .count();
      inicios_.erase(it);
    }
  }
  // Never the query, the headers or the body: they carry tokens, passwords and keys.
  std::string linha = req.method + " " + caminho_para_registro(req.path) + " " + std::to_string(res.status) +
                      " " + std::to_string(ms) + " ms\n";
  registro_.escrever(linha);
}

bool Aplicacao::executar() {
  bool ok = true;
  if (!parar_pedido_) ok = servidor_.listen_after_bind();
  terminou_ = true;
  return ok || parar_pedido_;
}

void Aplicacao::parar() {
  parar_pedido_ = true;
  // stop() only works once listening has begun; wait for that or for the end.
  while (!terminou_) {
    if (servidor_.is_running()) {
      servidor_.parar();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lumaris::servidor
