// What may go out: one plain address per field, no line break in any header value, and a MIME
// text whose lines stay short whatever the student typed.
#include <gtest/gtest.h>

#include <sstream>

#include "email/mensagem_email.h"

namespace lumaris::servidor::email {
namespace {

// recusa() must accept this as it stands, or the cases changed from it would prove nothing.
Mensagem valida() {
  return {"Ana Souza", "ana@gmail.com", "prof@escola.edu.br", "Dúvida", "Olá,\nobrigada."};
}

TEST(EnderecoEmail, UmEnderecoSimplesPorCampo) {
  struct Caso {
    const char* endereco;
    bool valido;
  };
  const Caso casos[] = {
      {"prof@escola.edu.br", true},
      {"a.b+tag@x-y.example", true},
      {"o'brien@x.example", true},
      {"", false},
      {"sem-arroba.example", false},
      {"@x.example", false},
      {"a@", false},
      {"a@localhost", false},
      {"a@@x.example", false},
      {"a b@x.example", false},
      {".a@x.example", false},
      {"a..b@x.example", false},
      {"a@-x.example", false},
      {"a@x..example", false},
      {"a@x.example,b@y.example", false},
      {"Prof <a@x.example>", false},
      {"a@x.example>", false},
      {"a@x.example\r\nBcc: c@y.example", false},
      {"jo\xc3\xa3o@x.example", false},
  };
  for (const auto& c : casos) EXPECT_EQ(endereco_valido(c.endereco), c.valido) << c.endereco;
  // 260 characters, over the limit of 254; the local part of 250 is over its own limit of 64 as
  // well.
  EXPECT_FALSE(endereco_valido(std::string(250, 'a') + "@x.example"));
}

TEST(RecusaMensagem, QuebrasDeLinhaCamposVaziosEEnderecos) {
  struct Caso {
    const char* nome;
    // A lambda without captures converts to this plain function pointer.
    void (*mudar)(Mensagem&);
    const char* erro;
  };
  // The broken recipient and the empty one are invalid addresses too, so these rows also pin the
  // order in recusa(): the break or the blank must be reported first.
  const Caso casos[] = {
      {"CR no destinatário", [](Mensagem& m) { m.destinatario += "\rBcc: x@y.example"; },
       "O endereço do destinatário não pode ter quebras de linha."},
      {"LF no assunto", [](Mensagem& m) { m.assunto += "\nBcc: x@y.example"; },
       "O assunto não pode ter quebras de linha."},
      {"CRLF no nome", [](Mensagem& m) { m.nome_remetente += "\r\nBcc: x@y.example"; },
       "Seu nome (na tela Configurações) não pode ter quebras de linha. Corrija e salve de novo."},
      {"remetente inválido", [](Mensagem& m) { m.remetente = "ana"; },
       "Seu e-mail de envio (na tela Configurações) não é um endereço válido. Corrija e salve de novo."},
      {"destinatário vazio", [](Mensagem& m) { m.destinatario = ""; },
       "Preencha destinatário, assunto e mensagem."},
      {"assunto em branco", [](Mensagem& m) { m.assunto = "  "; },
       "Preencha destinatário, assunto e mensagem."},
      {"mensagem em branco", [](Mensagem& m) { m.corpo = " \n\t"; },
       "Preencha destinatário, assunto e mensagem."},
      {"dois destinatários", [](Mensagem& m) { m.destinatario = "a@x.example, b@y.example"; },
       "O endereço do destinatário não é válido. Escreva um só endereço, como professor@escola.com."},
  };
  EXPECT_EQ(recusa(valida()), std::nullopt);
  for (const auto& c : casos) {
    Mensagem m = valida();
    c.mudar(m);
    // An accepted message compares as "(aceita)", which matches no expected text and reads clearly
    // in the failure output.
    EXPECT_EQ(recusa(m).value_or("(aceita)"), c.erro) << c.nome;
  }
  // The sender's name is the one field that may be empty.
  Mensagem sem_nome = valida();
  sem_nome.nome_remetente.clear();
  EXPECT_EQ(recusa(sem_nome), std::nullopt);
}

TEST(MontarMime, CabecalhosCompletosELinhasCurtas) {
  Mensagem m = valida();
  // 60 bytes, short enough to go plain, but the accents force encoding: two words, of 39 and 21
  // bytes.
  m.nome_remetente = "Ana Júlia de Oliveira Magalhães Guimarães Albuquerque Sá";
  // 108 bytes, so three encoded words of 39, 39 and 30.
  m.assunto = std::string(40, 'x') + " Tarefas em atraso - Língua Portuguesa e Literatura Brasileira 🙂";
  // A lone dot on a line would end the message in SMTP; in Base64 it cannot appear. With CRLF
  // breaks the body has 5008 bytes, which makes 6680 characters in 88 lines.
  m.corpo = std::string(5000, 'y') + "\n.\nfim";
  // At UTC-3 this instant is still 24 December, so a conversion to local time would fail the test
  // there.
  const auto data = std::chrono::system_clock::time_point(std::chrono::seconds(1798160844));
  const std::string mime = montar_mime(m, data, "id123");

  const auto corpo_em = mime.find("\r\n\r\n");
  ASSERT_NE(corpo_em, std::string::npos);
  // Keeps the last header's CRLF, since the searches below expect one at both ends.
  const std::string cabecalhos = mime.substr(0, corpo_em + 2);
  for (const char* esperado :
       {"\r\nTo: <prof@escola.edu.br>\r\n", "\r\nDate: Fri, 25 Dec 2026 01:07:24 +0000\r\n",
        "\r\nMessage-ID: <id123@gmail.com>\r\n", "\r\nMIME-Version: 1.0\r\n",
        "\r\nContent-Type: text/plain; charset=UTF-8\r\n", "\r\nContent-Transfer-Encoding: base64\r\n"})
    EXPECT_NE(cabecalhos.find(esperado), std::string::npos) << esperado << "\n" << cabecalhos;
  // rfind() from position 0 can match only at the very start, so this is a starts-with test.
  EXPECT_EQ(cabecalhos.rfind("From: =?UTF-8?B?", 0), 0u) << cabecalhos;
  EXPECT_NE(cabecalhos.find("\r\n <ana@gmail.com>\r\n"), std::string::npos) << cabecalhos;

  // Every line ends in CRLF and none is longer than 78 characters, headers and body alike.
  std::size_t inicio = 0;
  while (inicio < mime.size()) {
    auto fim = mime.find("\r\n", inicio);
    // This must stop the test: with npos, inicio would wrap round to 1 and the loop would begin
    // again.
    ASSERT_NE(fim, std::string::npos) << "last line without CRLF";
    EXPECT_LE(fim - inicio, 78u) << mime.substr(inicio, fim - inicio);
    // Finds a lone CR or LF, which the search for the pair passes over.
    EXPECT_EQ(mime.substr(inicio, fim - inicio).find_first_of("\r\n"), std::string::npos);
    inicio = fim + 2;
  }
}

TEST(MontarMime, AssuntoEmAsciiCurtoViaComoEsta) {
  Mensagem m = valida();
  m.assunto = "Pedido de prazo - Historia";
  m.nome_remetente = "Ana Souza";
  const std::string mime = montar_mime(m, std::chrono::system_clock::now(), "x");
  EXPECT_NE(mime.find("\r\nSubject: Pedido de prazo - Historia\r\n"), std::string::npos) << mime;
  EXPECT_EQ(mime.rfind("From: Ana Souza\r\n <ana@gmail.com>\r\n", 0), 0u) << mime;
  // Text that only looks like an encoded word is encoded, so it reads back as typed.
  m.assunto = "=?UTF-8?B?SGk=?=";
  // The "=?" in the subject is what makes assunto_no_cabecalho() encode it, though it is short and
  // plain ASCII.
  EXPECT_EQ(montar_mime(m, std::chrono::system_clock::now(), "x").find("Subject: =?UTF-8?B?SGk=?="),
            std::string::npos);
}

// Covers empty input, padding of two and of one, and the '/' that sets the standard alphabet apart
// from the URL-safe one.
TEST(Base64, Padrao) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
}

}  // namespace
}  // namespace lumaris::servidor::email
