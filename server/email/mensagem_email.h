// One plain-text e-mail as it goes out: the checks that keep a student's input from becoming
// extra headers or recipients, and the MIME text (RFC 5322, RFC 2045, RFC 2047) handed to SMTP.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumaris::servidor::email {

struct Mensagem {
  std::string nome_remetente;  // may be empty: From then carries the address alone
  std::string remetente;
  std::string destinatario;
  std::string assunto;
  std::string corpo;
};

// One plain address (local@domain), no display name, no list, no spaces or control characters.
bool endereco_valido(std::string_view endereco);

// Why the message cannot go out, in words for the student; nullopt when it can.
std::optional<std::string> recusa(const Mensagem& mensagem);

// The whole message, CRLF line ends, no line longer than 78 characters: From with the name,
// To, Subject (RFC 2047 when not plain ASCII), Date, Message-ID, MIME-Version and a UTF-8
// text/plain body in Base64, whose line breaks become CRLF. `id_unico` is the random left part
// of the Message-ID. Call only for a message that recusa() let through.
std::string montar_mime(const Mensagem& mensagem, std::chrono::system_clock::time_point data,
                        std::string_view id_unico);

// Standard Base64 with padding, in one line.
std::string base64(std::string_view dados);

}  // namespace lumaris::servidor::email
