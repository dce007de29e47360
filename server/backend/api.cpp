/*
 * Serves the HTTP API from one route table: the constructor fills it, adicionar_rota extends it,
 * and registrar_rotas hands each row to httplib. A matched request goes through atender, which
 * checks the token, reads the parameters, calls the row's handler and turns exceptions into error
 * replies. Paths that no row takes end in atender_sem_rota, which consults the same table to
 * choose between 404 and 405. Routes must be added before registrar_rotas runs, because the server
 * learns of none added later. The JSON builders and the search word splitter at the end are free
 * functions that use none of this state.
 */
#include "backend/api.h"

#include <cctype>
#include <iostream>
#include <utility>

namespace lumaris::servidor {

namespace {

constexpr const char* kPrefixo = "/orvane/api/";

// httplib matches patterns as regular expressions; the dots of ".php" must stay dots.
std::string padrao_exato(const std::string& caminho) {
  std::string padrao;
  for (char c : caminho) {
    // "listar.php" becomes "listar\.php". Only dots are escaped, so a path must hold no other
    // character that is special in a regular expression.
    if (c == '.') padrao += '\\';
    padrao += c;
  }
  return padrao;
}

std::optional<std::string> token_bearer(const httplib::Request& req) {
  auto valor = req.get_header_value("Authorization");
  // Seven is the length of "bearer " with its space; a value no longer than that has no room for a
  // token.
  if (valor.size() <= 7) return std::nullopt;
  auto esquema = valor.substr(0, 7);
  // The scheme name is case-insensitive in HTTP. The cast to unsigned char is needed because
  // std::tolower is undefined for negative values.
  for (auto& c : esquema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (esquema != "bearer ") return std::nullopt;
  auto token = valor.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  // A header holding only the scheme and spaces passes the length test but has nothing left once
  // the spaces are removed.
  if (token.empty()) return std::nullopt;
  return token;
}

constexpr const char* kTipoJson = "application/json; charset=utf-8";

// The shared bytes go to the socket as they are, never copied into the response. (The HTTP
// library compresses only a plain "application/json", so JSON with a charset was never
// compressed either way.)
void enviar_corpo(httplib::Response& res, RespostasGuardadas::Corpo corpo) {
  res.status = 200;
  // Read before the call, because `corpo` is moved into the lambda there and the order in which
  // arguments are evaluated is unspecified.
  const std::size_t tamanho = corpo->size();
  res.set_content_provider(
      tamanho, kTipoJson,
      [corpo = std::move(corpo)](std::size_t inicio, std::size_t, httplib::DataSink& saida) {
        // httplib calls the provider again with a higher offset until all bytes are sent, so each
        // call writes from that offset on. A false result from write ends the transfer.
        return saida.write(corpo->data() + inicio, corpo->size() - inicio);
      });
}

}  // namespace

ApiOrvane::ApiOrvane(Armazenamento& armazenamento, const ServicoIdentidade& identidade, const Cofre& cofre,
                     email::Carteiro& carteiro, std::string url_publica, Relogio relogio,
                     Documentos documentos, std::size_t orcamento_listas)
    : armazenamento_(armazenamento),
      identidade_(identidade),
      cofre_(cofre),
      carteiro_(carteiro),
      url_publica_(std::move(url_publica)),
      relogio_(std::move(relogio)),
      documentos_(documentos),
      listas_(orcamento_listas) {
  // A row fills one of four handler slots, in this order: JSON action, file, external action,
  // ready-made body. Hence the nullptr and {} placeholders before the later slots. A path may
  // appear once per method, as conta/configuracoes.php does.
  rotas_ = {
      {"GET", "cadernos/listar.php", &ApiOrvane::listar_cadernos},
      {"POST", "cadernos/criar.php", &ApiOrvane::criar_caderno},
      {"POST", "cadernos/excluir.php", &ApiOrvane::excluir_caderno},
      {"GET", "paginas/listar.php", nullptr, nullptr, {}, &ApiOrvane::listar_paginas},
      {"POST", "paginas/concluir.php", &ApiOrvane::concluir_pagina},
      {"POST", "paginas/criar.php", &ApiOrvane::criar_pagina},
      {"POST", "paginas/excluir.php", &ApiOrvane::excluir_pagina},
      {"GET", "paginas/atrasadas.php", &ApiOrvane::paginas_atrasadas},
      {"GET", "resumo/dia.php", &ApiOrvane::resumo_dia},
      {"GET", "busca/tudo.php", &ApiOrvane::buscar},
      {"GET", "conta/configuracoes.php", &ApiOrvane::obter_configuracoes},
      {"POST", "conta/configuracoes.php", &ApiOrvane::salvar_configuracoes},
      {"POST", "compartilhar/gerar.php", &ApiOrvane::gerar_link},
      {"POST", "compartilhar/revogar.php", &ApiOrvane::revogar_link},
      {"POST", "email/enviar.php", &ApiOrvane::enviar_email},
      {"POST", "email/testar.php", &ApiOrvane::testar_email},
      {"GET", "resumo/ia.php", &ApiOrvane::resumo_ia},
      {"GET", "exportar/pdf.php", nullptr, &ApiOrvane::exportar_pdf},
  };
}

void ApiOrvane::adicionar_rota(const std::string& metodo, const std::string& caminho, AcaoExterna acao) {
  // The action goes into the external slot and is served through atender, so it gets the same
  // token check and error replies as the built-in routes.
  rotas_.push_back({metodo, caminho, nullptr, nullptr, std::move(acao)});
}

void ApiOrvane::registrar_rotas(httplib::Server& servidor) {
  for (const auto& rota : rotas_) {
    auto padrao = padrao_exato(kPrefixo + rota.caminho);
    // The lambda keeps a reference into rotas_ and the this pointer, so the table must stay
    // unchanged and this object alive for as long as the server handles requests.
    auto atendente = [this, &rota](const httplib::Request& req, httplib::Response& res) {
      atender(rota, req, res);
    };
    // Any method other than "GET" is registered as POST; atender makes the same split when it
    // chooses between query and body.
    if (rota.metodo == "GET")
      servidor.Get(padrao, atendente);
    else
      servidor.Post(padrao, atendente);
  }
  // Registered last, so they only see what no route above took.
  auto sem_rota = [this](const httplib::Request& req, httplib::Response& res) { atender_sem_rota(req, res); };
  // Matches "/orvane/api" itself and everything below it, but not a longer name such as
  // "/orvane/apis".
  const std::string todos = "/orvane/api(/.*)?";
  servidor.Get(todos, sem_rota);
  servidor.Post(todos, sem_rota);
  servidor.Put(todos, sem_rota);
  servidor.Patch(todos, sem_rota);
  servidor.Delete(todos, sem_rota);
  servidor.Options(todos, sem_rota);

  // Shared pages do not pass through atender, so no bearer token is asked for on this route.
  servidor.Get("/c/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    mostrar_pagina_compartilhada(req, res);
  });
}

bool ApiOrvane::autorizado(const httplib::Request& req) const {
  auto token = token_bearer(req);
  return token && identidade_.verificar_token(*token);
}

void ApiOrvane::atender(const Rota& rota, const httplib::Request& req, httplib::Response& res) {
  try {
    auto token = token_bearer(req);
    auto usuario = token ? identidade_.verificar_token(*token) : std::nullopt;
    // The token is checked before any parameter is read, so a request without a valid session gets
    // 401 whatever its query or body contains.
    if (!usuario) throw ErroPedido(401, mensagens::kSessaoExpirada);
    auto parametros = rota.metodo == "GET" ? Parametros::da_consulta(req) : Parametros::do_corpo(req);
    const Chamada chamada{*usuario, parametros};
    // The slots are tried in a fixed order, and the external action is called when the other three
    // are empty. Each row therefore needs a handler in one of them.
    if (rota.corpo) {
      enviar_corpo(res, (this->*rota.corpo)(chamada));
    } else if (rota.arquivo) {
      auto arquivo = (this->*rota.arquivo)(chamada);
      res.set_content(arquivo.conteudo, arquivo.tipo);
    } else {
      responder_sucesso(res, rota.acao ? (this->*rota.acao)(chamada) : rota.externa(chamada));
    }
  } catch (const ErroPedido& erro) {
    // The status and text chosen by whoever threw reach the client unchanged, unlike in the
    // general handler below.
    responder_erro(res, erro.status(), erro.what());
  } catch (const std::exception& erro) {
    // The operator sees what broke; the student only that something did.
    std::cerr << "error in " << req.method << " " << req.path << ": " << erro.what() << std::endl;
    responder_erro(res, 500, mensagens::kErroInterno);
  }
}

void ApiOrvane::atender_sem_rota(const httplib::Request& req, httplib::Response& res) const {
  std::string permitidos;
  for (const auto& rota : rotas_) {
    // A match here means the path exists but not for this method. A DELETE on
    // conta/configuracoes.php collects "GET, POST" for the Allow header and gets 405; an unknown
    // path collects nothing and gets 404.
    if (kPrefixo + rota.caminho != req.path) continue;
    if (!permitidos.empty()) permitidos += ", ";
    permitidos += rota.metodo;
  }
  if (permitidos.empty()) return responder_erro(res, 404, mensagens::kEnderecoNaoEncontrado);
  res.set_header("Allow", permitidos);
  responder_erro(res, 405, mensagens::kMetodoNaoPermitido);
}

nlohmann::json json_caderno(const Caderno& caderno) {
  return {{"id", caderno.id},
          {"nome", caderno.nome},
          {"materia", caderno.materia},
          {"professor", caderno.professor},
          {"totalPaginas", caderno.total_paginas},
          {"tarefasPendentes", caderno.tarefas_pendentes}};
}

nlohmann::json json_pagina(const Pagina& pagina) {
  // These keys are what clients read, and they differ from the field names (data_entrega becomes
  // dataEntrega), so renaming a field must leave them alone.
  return {{"id", pagina.id},
          {"titulo", pagina.titulo},
          {"tipo", pagina.tipo},
          {"concluida", pagina.concluida},
          {"dataEntrega", pagina.data_entrega},
          {"conteudo", pagina.conteudo},
          {"cadernoId", pagina.caderno_id}};
}

std::vector<std::string> palavras_da_busca(const std::string& termo) {
  std::vector<std::string> palavras;
  std::string atual;
  auto fechar = [&] {
    // Separators in a row, or at the start, close nothing: "cap. 2" gives "cap" and "2" with no
    // empty word between them.
    if (atual.empty()) return;
    // Cut at a character boundary: a continuation byte never ends the word.
    if (atual.size() > kMaximoBytesPalavraBusca) {
      // With a limit of 5, the 6 bytes of "açaí" would be cut inside the "í"; stepping back to its
      // lead byte at 4 leaves "aça".
      std::size_t fim = kMaximoBytesPalavraBusca;
      while (fim > 0 && (static_cast<unsigned char>(atual[fim]) & 0xC0) == 0x80) --fim;
      atual.resize(fim);
    }
    // Words beyond the maximum are dropped without an error. The clear() that follows is still
    // needed, since a moved-from string has no guaranteed content.
    if (palavras.size() < kMaximoPalavrasBusca) palavras.push_back(std::move(atual));
    atual.clear();
  };
  for (char c : termo) {
    // Where char is signed, accented bytes are negative: the 0x80 comparison would miss them and
    // std::isalnum would be undefined.
    auto byte = static_cast<unsigned char>(c);
    // Bytes of multi-byte UTF-8 characters stay in the word: the index decides what they are.
    if (byte >= 0x80 || std::isalnum(byte))
      atual += c;
    else
      fechar();
  }
  // The last word has no separator after it; without this call a search for a single word would
  // find none.
  fechar();
  return palavras;
}

}  // namespace lumaris::servidor
