#include "backend/resposta_json.h"

#include "comum/utilidades.h"

namespace lumaris::servidor {

namespace {

void verificar_tamanho(const std::string& texto, const LimiteTexto& limite) {
  // Bytes bound characters from above (a character is one to four bytes): most texts are
  // judged without counting.
  if (texto.size() <= limite.maximo) return;
  if (!limite.em_bytes && texto.size() <= 4 * limite.maximo && contar_caracteres(texto) <= limite.maximo)
    return;
  const std::string tamanho = limite.em_bytes ? std::to_string(limite.maximo >> 20) + " MB de texto"
                                              : std::to_string(limite.maximo) + " caracteres";
  throw ErroPedido(400, std::string(limite.descricao) + " pode ter no máximo " + tamanho + ".");
}

}  // namespace

void responder_json(httplib::Response& res, int status, const nlohmann::json& corpo) {
  res.status = status;
  // Texts from the query may hold bytes that are not UTF-8; replace them rather than fail.
  res.set_content(corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void responder_sucesso(httplib::Response& res, nlohmann::json dados) {
  dados["sucesso"] = true;
  responder_json(res, 200, dados);
}

void responder_erro(httplib::Response& res, int status, const std::string& mensagem) {
  responder_json(res, status, {{"sucesso", false}, {"erro", mensagem}});
}

Parametros Parametros::da_consulta(const httplib::Request& req) {
  auto valores = nlohmann::json::object();
  for (const auto& [nome, valor] : req.params)
    if (!valores.contains(nome)) valores[nome] = valor;
  return Parametros(std::move(valores));
}

Parametros Parametros::do_corpo(const httplib::Request& req) {
  // The tree of a hostile body can cost a hundred times its size; its shape is checked first.
  if (!json_dentro_dos_limites(req.body, 32, 100000)) throw ErroPedido(400, mensagens::kCorpoInvalido);
  auto valores = nlohmann::json::parse(req.body, nullptr, false);
  if (valores.is_discarded() || !valores.is_object()) throw ErroPedido(400, mensagens::kCorpoInvalido);
  return Parametros(std::move(valores));
}

bool Parametros::tem(const std::string& nome) const { return valores_.contains(nome); }

const std::string& Parametros::texto(const std::string& nome, const LimiteTexto& limite) const {
  if (!tem(nome)) throw ErroPedido(400, "Falta o campo \"" + nome + "\" no pedido.");
  return texto_opcional(nome, limite);
}

const std::string& Parametros::texto_opcional(const std::string& nome, const LimiteTexto& limite) const {
  static const std::string vazio;
  auto it = valores_.find(nome);
  if (it == valores_.end()) return vazio;
  if (!it->is_string()) throw ErroPedido(400, "O campo \"" + nome + "\" precisa ser um texto.");
  // A reference into the request's tree: a long text is judged, and used, without a copy.
  const auto& texto = it->get_ref<const std::string&>();
  // PostgreSQL cannot hold a NUL in a text, and SQLite would: refused here, so both engines
  // keep the same texts and an id is never matched by what precedes the NUL.
  if (texto.find('\0') != std::string::npos)
    throw ErroPedido(400, "O campo \"" + nome + "\" não pode ter o caractere nulo (U+0000).");
  verificar_tamanho(texto, limite);
  return texto;
}

bool Parametros::booleano(const std::string& nome) const {
  auto it = valores_.find(nome);
  if (it == valores_.end()) throw ErroPedido(400, "Falta o campo \"" + nome + "\" no pedido.");
  if (!it->is_boolean()) throw ErroPedido(400, "O campo \"" + nome + "\" precisa ser verdadeiro ou falso.");
  return it->get<bool>();
}

}  // namespace lumaris::servidor
