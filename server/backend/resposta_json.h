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
inline constexpr const char* kServidorOcupado = "O servidor está ocupado. Tente de novo em instantes.";
inline constexpr const char* kPedidoInvalido = "Não entendi o pedido. Tente de novo.";
inline constexpr const char* kErroInterno = "Algo deu errado no servidor. Tente de novo mais tarde.";
inline constexpr const char* kCorpoInvalido = "O pedido precisa ser um objeto JSON.";
}  // namespace mensagens

// How long a text the backend keeps or sends on may be. A longer one is refused with 400 and
// "<descricao> pode ter no máximo ..." before anything is stored.
struct LimiteTexto {
  const char* descricao;
  std::size_t maximo;
  bool em_bytes = false;  // characters unless set; the long texts count bytes, in whole MiB
};

namespace limites {
// Identifiers and tokens: they are only looked up, never kept as sent.
inline constexpr LimiteTexto kSemLimite{"", static_cast<std::size_t>(-1)};
inline constexpr LimiteTexto kNomeCaderno{"O nome do caderno", 200};
inline constexpr LimiteTexto kMateria{"A matéria", 200};
inline constexpr LimiteTexto kProfessor{"O nome do professor", 200};
inline constexpr LimiteTexto kTituloPagina{"O título da página", 300};
inline constexpr LimiteTexto kDataEntrega{"A data de entrega", 100};
// A page this long still renders to PDF in a few seconds; the summary model sees only its
// first part anyway.
inline constexpr LimiteTexto kConteudoPagina{"O conteúdo da página", 2 << 20, true};
inline constexpr LimiteTexto kNomeAluno{"Seu nome", 200};
// No longer address can be sent to.
inline constexpr LimiteTexto kEmailProfessor{"O e-mail do professor", 254};
inline constexpr LimiteTexto kEmailRemetente{"O e-mail de envio", 254};
inline constexpr LimiteTexto kChaveApp{"A chave de app", 100};
inline constexpr LimiteTexto kDestinatario{"O endereço do destinatário", 254};
inline constexpr LimiteTexto kAssunto{"O assunto", 300};
inline constexpr LimiteTexto kMensagemEmail{"A mensagem", 1 << 20, true};
}  // namespace limites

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
  // Required text; 400 when missing, not a text, holding a NUL or longer than `limite`.
  const std::string& texto(const std::string& nome, const LimiteTexto& limite = limites::kSemLimite) const;
  // Optional text: empty when missing; 400 when present but not a text, holding a NUL, or too
  // long.
  const std::string& texto_opcional(const std::string& nome,
                                    const LimiteTexto& limite = limites::kSemLimite) const;
  bool booleano(const std::string& nome) const;

 private:
  explicit Parametros(nlohmann::json valores) : valores_(std::move(valores)) {}
  nlohmann::json valores_;
};

}  // namespace lumaris::servidor
