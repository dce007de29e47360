// Hands one finished MIME message to a mail server over SMTP (libcurl): submission with STARTTLS
// (port 587) or implicit TLS (port 465), the server's certificate always verified, AUTH with
// the mailbox's own user and password.
#pragma once

#include <chrono>
#include <string>

namespace lumaris::servidor::email {

struct ConfigSmtp {
  std::string host = "smtp.gmail.com";
  int porta = 587;
  bool tls_implicito = false;  // false: STARTTLS, required before AUTH
  std::string arquivo_ca;      // extra trusted roots (PEM), added to the system's
  std::chrono::seconds prazo_conexao{10};
  std::chrono::seconds prazo_total{30};  // the whole session, however slowly the server answers
};

struct Credenciais {
  std::string usuario;
  std::string senha;
};

enum class Falha {
  nenhuma,
  login_recusado,         // AUTH refused
  destinatario_recusado,  // RCPT refused
  sem_resposta,           // a time-out: the server was too slow or never answered
  inalcancavel,           // no connection (name not found, connection refused)
  conexao_insegura,       // no TLS, or a certificate that does not verify
  outra,
};

struct ResultadoEnvio {
  Falha falha = Falha::nenhuma;
  // For the operator's log: libcurl's description and the server's last reply code. Never
  // holds the password (libcurl's messages do not carry it).
  std::string detalhe;
};

// `mensagem` is the whole text with CRLF line ends; libcurl dot-stuffs it. Blocks for at most
// about prazo_total; thread-safe.
ResultadoEnvio enviar_smtp(const ConfigSmtp& config, const Credenciais& credenciais, const std::string& de,
                           const std::string& para, const std::string& mensagem);

}  // namespace lumaris::servidor::email
