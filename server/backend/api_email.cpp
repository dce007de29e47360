// E-mail to teachers, sent from the student's own mailbox with the app password kept in the
// vault; the password is decrypted only for the send and never logged or answered.
#include "backend/api.h"

namespace lumaris::servidor {

namespace {

namespace textos {
// Sends e-mail through the student's own mailbox and turns each way it can fail into a message the
// student can act on. enviar_email and testar_email differ just in where subject and body come
// from; both end in enviar_da_caixa_do_aluno. There the order is: load the account, fill in and
// check the message, decrypt the app password, send, then translate the result. A normal return
// means the send was reported as done; the other outcomes throw ErroPedido.
constexpr const char* kSemCaixa =
    "Antes de enviar, configure seu e-mail e a chave de app na tela Configurações (botão \"Config.\" "
    "na Mochila).";
constexpr const char* kChaveIlegivel =
    "Não consegui ler a chave de app salva. Digite-a de novo na tela Configurações.";
constexpr const char* kLoginRecusado =
    "O servidor de e-mail recusou seu e-mail e a chave de app. Gere uma nova senha de app em "
    "myaccount.google.com/apppasswords e salve-a na tela Configurações.";
constexpr const char* kSemResposta =
    "O servidor de e-mail demorou demais para responder e nada foi enviado. Tente de novo em alguns minutos.";
constexpr const char* kInalcancavel =
    "Não consegui falar com o servidor de e-mail e nada foi enviado. Tente de novo em alguns minutos.";
constexpr const char* kInseguro =
    "Não consegui uma conexão segura com o servidor de e-mail, então nada foi enviado.";
constexpr const char* kOutra = "O servidor de e-mail não aceitou a mensagem. Tente de novo mais tarde.";
constexpr const char* kLimite =
    "Você já enviou muitos e-mails em pouco tempo (até 10 por hora e 50 por dia). Tente de novo mais tarde.";
constexpr const char* kOcupado = "O envio de e-mails está ocupado agora. Tente de novo em alguns minutos.";
}  // namespace textos

// Strips spaces and tabs from both ends; line breaks stay. The early return matters because the
// length below needs a character to count from. For "  ab " the first kept index is 2 and the last
// 3, so the length is 3 - 2 + 1 = 2.
std::string aparado(const std::string& texto) {
  auto inicio = texto.find_first_not_of(" \t");
  if (inicio == std::string::npos) return {};
  return texto.substr(inicio, texto.find_last_not_of(" \t") - inicio + 1);
}

}  // namespace

void ApiOrvane::enviar_da_caixa_do_aluno(const Chamada& chamada, email::Mensagem mensagem) {
  auto conta = armazenamento_.obter_conta(chamada.usuario.uid);
  // The address is tested after trimming, so one made of blanks counts as not configured.
  if (!conta || aparado(conta->email_remetente).empty() || conta->chave_app_cifrada.empty())
    throw ErroPedido(400, textos::kSemCaixa);
  mensagem.remetente = aparado(conta->email_remetente);
  mensagem.nome_remetente = aparado(conta->nome_aluno.empty() ? chamada.usuario.nome : conta->nome_aluno);
  mensagem.destinatario = aparado(mensagem.destinatario);
  // Runs on the trimmed fields and before decryption, so a message refused here never brings the
  // password into memory.
  if (auto motivo = email::recusa(mensagem)) throw ErroPedido(400, *motivo);

  // Null means the stored value could not be decrypted, and typing the password again replaces it.
  auto senha = cofre_.decifrar(conta->chave_app_cifrada);
  if (!senha) throw ErroPedido(400, textos::kChaveIlegivel);
  // The uid is the key the send is counted under; password-reset mail uses keys starting with
  // "redefinicao:", so it does not draw on the student's allowance. The password is moved, not
  // copied, into the credentials.
  auto resultado = carteiro_.enviar(chamada.usuario.uid, {mensagem.remetente, std::move(*senha)}, mensagem);
  switch (resultado.situacao) {
    case email::Situacao::enviado:
      return;
    case email::Situacao::limite:
      throw ErroPedido(429, textos::kLimite);
    case email::Situacao::ocupado:
      throw ErroPedido(503, textos::kOcupado);
    // The one outcome that goes on to the second switch, where resultado.envio says what went
    // wrong with the mail server.
    case email::Situacao::falhou:
      break;
  }
  switch (resultado.envio.falha) {
    case email::Falha::login_recusado:
      throw ErroPedido(502, textos::kLoginRecusado);
    case email::Falha::destinatario_recusado:
      throw ErroPedido(502, "O servidor de e-mail recusou o destinatário " + mensagem.destinatario +
                                ". Confira o endereço.");
    // A timeout is answered with 504 and the other mail server failures with 502, which sets them
    // apart from the 429 and 503 of this server's own limits.
    case email::Falha::sem_resposta:
      throw ErroPedido(504, textos::kSemResposta);
    case email::Falha::inalcancavel:
      throw ErroPedido(502, textos::kInalcancavel);
    case email::Falha::conexao_insegura:
      throw ErroPedido(502, textos::kInseguro);
    // Also catches failure kinds added later, so no failed send can end as a success.
    default:
      throw ErroPedido(502, textos::kOutra);
  }
}

nlohmann::json ApiOrvane::enviar_email(const Chamada& chamada) {
  const auto& p = chamada.parametros;
  email::Mensagem mensagem;
  mensagem.destinatario = p.texto("destinatario", limites::kDestinatario);
  mensagem.assunto = p.texto("assunto", limites::kAssunto);
  mensagem.corpo = p.texto("mensagem", limites::kMensagemEmail);
  enviar_da_caixa_do_aluno(chamada, std::move(mensagem));
  return nlohmann::json::object();
}

// Takes the same path as a real message, so it exercises the saved address and password, and it
// counts toward the same sending limits.
nlohmann::json ApiOrvane::testar_email(const Chamada& chamada) {
  email::Mensagem mensagem;
  mensagem.destinatario = chamada.parametros.texto("destinatario", limites::kDestinatario);
  mensagem.assunto = "Lumaris: e-mail de teste";
  mensagem.corpo =
      "Olá!\n\nEste é um e-mail de teste do Lumaris. Se ele chegou, seu e-mail de envio está configurado "
      "certo e você já pode escrever para seus professores pelo Lumaris.\n";
  enviar_da_caixa_do_aluno(chamada, std::move(mensagem));
  return nlohmann::json::object();
}

}  // namespace lumaris::servidor
