// Notebooks, pages, the day's tasks and the search.
#include <algorithm>

#include "backend/api.h"
#include "backend/lista_json.h"
#include "comum/erros.h"
#include "comum/utilidades.h"

namespace lumaris::servidor {

namespace {

// Answers the calls on notebooks, pages, due tasks and search. Each handler reads its members from
// chamada.parametros, passes them to armazenamento_ with the student's uid, and turns a false or
// null result into a 404, so someone else's notebook looks the same as a missing one. The page
// list alone goes through listas_, which keeps finished answers by owner, notebook and version.
// The handlers that write pages leave listas_ untouched: the version read from the database tells
// a current answer from an outdated one.
constexpr std::size_t kLimiteBusca = 100;

// Shared by paginas_atrasadas and buscar. It keeps the order storage gave and yields [] for no
// pages, because it starts from an array and not from a null value.
nlohmann::json lista_paginas(const std::vector<Pagina>& paginas) {
  auto lista = nlohmann::json::array();
  for (const auto& pagina : paginas) lista.push_back(json_pagina(pagina));
  return lista;
}

}  // namespace

nlohmann::json ApiOrvane::listar_cadernos(const Chamada& chamada) {
  auto lista = nlohmann::json::array();
  for (const auto& caderno : armazenamento_.listar_cadernos(chamada.usuario.uid))
    lista.push_back(json_caderno(caderno));
  return {{"cadernos", lista}};
}

nlohmann::json ApiOrvane::criar_caderno(const Chamada& chamada) {
  const auto& p = chamada.parametros;
  NovoCaderno novo{aparar(p.texto("nome", limites::kNomeCaderno)),
                   aparar(p.texto_opcional("materia", limites::kMateria)),
                   aparar(p.texto_opcional("professor", limites::kProfessor))};
  // Checked after aparar, so the name is judged in the form in which it would be stored.
  if (novo.nome.empty()) throw ErroPedido(400, "Digite um nome pro caderno.");
  return {{"caderno", json_caderno(armazenamento_.criar_caderno(chamada.usuario.uid, novo))}};
}

nlohmann::json ApiOrvane::excluir_caderno(const Chamada& chamada) {
  const auto& caderno_id = chamada.parametros.texto("cadernoId");
  if (!armazenamento_.excluir_caderno(chamada.usuario.uid, caderno_id))
    throw ErroPedido(404, mensagens::kCadernoNaoEncontrado);
  // Only memory: no request can reach the answer once the notebook's row is gone.
  listas_.esquecer(caderno_id);
  return nlohmann::json::object();
}

RespostasGuardadas::Corpo ApiOrvane::listar_paginas(const Chamada& chamada) {
  const auto& dono = chamada.usuario.uid;
  const auto& caderno_id = chamada.parametros.texto("cadernoId");
  // The owner is checked by the database on every request, kept answer or not.
  auto versao = armazenamento_.versao_caderno(dono, caderno_id);
  if (!versao) throw ErroPedido(404, mensagens::kCadernoNaoEncontrado);
  // A hit skips reading the rows altogether; a different version misses and falls through to the
  // full read.
  if (auto guardado = listas_.achar(dono, caderno_id, *versao)) return guardado;
  // The rows go from the engine straight into the answer's buffer.
  EscritorListaPaginas escritor;
  // The version is taken again, this time together with the rows. If a page changes between the
  // two calls, the answer is filed under the version it was read at, not the earlier one.
  versao = armazenamento_.ler_paginas(dono, caderno_id, escritor);
  // The notebook can also disappear between the two calls, so the second result needs its own
  // check.
  if (!versao) throw ErroPedido(404, mensagens::kCadernoNaoEncontrado);
  // The kept entry and the answer being sent share this buffer, hence the const string: changing
  // it for one request would change it for others.
  auto corpo = std::make_shared<const std::string>(std::move(escritor).terminar());
  listas_.guardar(dono, caderno_id, *versao, corpo);
  return corpo;
}

nlohmann::json ApiOrvane::concluir_pagina(const Chamada& chamada) {
  const auto& p = chamada.parametros;
  auto pagina_id = p.texto("paginaId");
  // The client sends the wanted state and not a toggle, so repeating the request leaves the page
  // as it was.
  bool concluida = p.booleano("concluida");
  if (!armazenamento_.marcar_concluida(chamada.usuario.uid, pagina_id, concluida))
    throw ErroPedido(404, mensagens::kPaginaNaoEncontrada);
  return nlohmann::json::object();
}

nlohmann::json ApiOrvane::criar_pagina(const Chamada& chamada) {
  const auto& p = chamada.parametros;
  // The content is the one free text that does not go through aparar, so its own indentation and
  // blank lines reach storage.
  NovaPagina nova{p.texto("cadernoId"), aparar(p.texto("titulo", limites::kTituloPagina)), p.texto("tipo"),
                  aparar(p.texto_opcional("dataEntrega", limites::kDataEntrega)),
                  p.texto_opcional("conteudo", limites::kConteudoPagina)};
  if (nova.titulo.empty()) throw ErroPedido(400, "Digite um título pra página.");
  // Other code relies on these two values: documento_do_caderno treats whatever is not "tarefa" as
  // a note.
  if (nova.tipo != "nota" && nova.tipo != "tarefa")
    throw ErroPedido(400, "O tipo da página precisa ser \"nota\" ou \"tarefa\".");
  // Only tasks are due; a date sent with a note means nothing.
  if (nova.tipo == "nota") nova.data_entrega.clear();
  auto pagina = armazenamento_.criar_pagina(chamada.usuario.uid, nova);
  if (!pagina) throw ErroPedido(404, mensagens::kCadernoNaoEncontrado);
  return {{"pagina", json_pagina(*pagina)}};
}

nlohmann::json ApiOrvane::excluir_pagina(const Chamada& chamada) {
  if (!armazenamento_.excluir_pagina(chamada.usuario.uid, chamada.parametros.texto("paginaId")))
    throw ErroPedido(404, mensagens::kPaginaNaoEncontrada);
  return nlohmann::json::object();
}

nlohmann::json ApiOrvane::paginas_atrasadas(const Chamada& chamada) {
  auto pendentes =
      armazenamento_.tarefas_pendentes(chamada.usuario.uid, chamada.parametros.texto("cadernoId"));
  if (!pendentes) throw ErroPedido(404, mensagens::kCadernoNaoEncontrado);
  // Dates as typed are never checked on the way in; only real dates before today count.
  auto hoje = data_local(relogio_());
  // Year-month-day text sorts in calendar order, so comparing strings is enough once data_valida
  // has passed. A task due yesterday stays; one due today, or with free text as its date, is
  // dropped.
  std::erase_if(*pendentes, [&](const Pagina& pagina) {
    return !data_valida(pagina.data_entrega) || pagina.data_entrega >= hoje;
  });
  return {{"tarefas", lista_paginas(*pendentes)}};
}

nlohmann::json ApiOrvane::resumo_dia(const Chamada& chamada) {
  auto data = chamada.parametros.texto("data");
  // A malformed date gets a 400 here; it could otherwise pass for a day without tasks.
  if (!data_valida(data)) throw ErroPedido(400, "Data inválida. Use o formato AAAA-MM-DD.");
  auto lista = nlohmann::json::array();
  for (const auto& tarefa : armazenamento_.tarefas_pendentes_em(chamada.usuario.uid, data)) {
    auto item = json_pagina(tarefa.pagina);
    // The tasks of one day can come from several notebooks, so each item also carries the name of
    // its own.
    item["nomeCaderno"] = tarefa.nome_caderno;
    lista.push_back(std::move(item));
  }
  return {{"tarefas", lista}};
}

nlohmann::json ApiOrvane::buscar(const Chamada& chamada) {
  // A blank term finds nothing rather than failing: the screen then says there is no result.
  ResultadoBusca resultado;
  try {
    // At most 8 words of 64 bytes reach the index, and kLimiteBusca is handed down so that storage
    // bounds the result.
    resultado = armazenamento_.buscar(chamada.usuario.uid,
                                      palavras_da_busca(chamada.parametros.texto("termo")), kLimiteBusca);
  } catch (const ErroTempoEsgotado&) {
    throw ErroPedido(503, "A busca demorou demais. Tente com palavras mais específicas.");
  }
  auto cadernos = nlohmann::json::array();
  for (const auto& caderno : resultado.cadernos) cadernos.push_back(json_caderno(caderno));
  return {{"cadernos", cadernos}, {"paginas", lista_paginas(resultado.paginas)}};
}

}  // namespace lumaris::servidor
