// The envelope of every answer under /orvane/api: {"sucesso": true, ...} on success, and an
// HTTP status of 400 or more with {"sucesso": false, "erro": "..."} on failure, the message in
// words a student understands.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace lumaris::servidor {

// A request refused with a status and a message for the student; handlers throw it.
class ErroPedido : public std::runtime_error {
 public:
  ErroPedido(int status, const std::string& mensagem) : std::runtime_error(mensagem), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

namespace mensagens {
inline constexpr const char* kSessaoExpirada = "Sua sessão expirou. Entre novamente.";
inline constexpr const char* kCadernoNaoEncontrado = "Caderno não encontrado.";
inline constexpr const char* kPaginaNaoEncontrada = "Página não encontrada.";
inline constexpr const char* kLinkNaoEncontrado = "Link não encontrado.";
inline constexpr const char* kEnderecoNaoEncontrado = "Endereço não encontrado.";
inline constexpr const char* kMetodoNaoPermitido = "Esse endereço não aceita esse tipo de pedido.";
inline constexpr const char* kGrandeDemais = "O envio é grande demais.";
inline constexpr const char* kCabecalhoGrandeDemais = "O pedido tem cabeçalhos demais.";
inline constexpr const char* kHostDesconhecido = "Este servidor não atende por esse endereço.";
inline constexpr const char* kPedidoInvalido = "Não entendi o pedido. Tente de novo.";
inline constexpr const char* kErroInterno = "Algo deu errado no servidor. Tente de novo mais tarde.";
inline constexpr const char* kCorpoInvalido = "O pedido precisa ser um objeto JSON.";
}  // namespace mensagens

void responder_json(httplib::Response& res, int status, const nlohmann::json& corpo);
void responder_sucesso(httplib::Response& res, nlohmann::json dados = nlohmann::json::object());
void responder_erro(httplib::Response& res, int status, const std::string& mensagem);

// The members of one request: the query of a GET or the JSON object of a POST body.
class Parametros {
 public:
  static Parametros da_consulta(const httplib::Request& req);
  // Throws ErroPedido 400 when the body is not a JSON object.
  static Parametros do_corpo(const httplib::Request& req);

  bool tem(const std::string& nome) const;
  // Required text; 400 when missing or not a text.
  std::string texto(const std::string& nome) const;
  // Optional text: empty when missing; 400 when present but not a text.
  std::string texto_opcional(const std::string& nome) const;
  bool booleano(const std::string& nome) const;

 private:
  explicit Parametros(nlohmann::json valores) : valores_(std::move(valores)) {}
  nlohmann::json valores_;
};

}  // namespace lumaris::servidor
