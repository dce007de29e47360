// SMTP against a real server on loopback (aiosmtpd): what arrives, parsed by Python's own
// e-mail package, and each way a send can fail.
#include <gtest/gtest.h>

#include <lumaris_teste/servidor_smtp.h>

#include "email/mensagem_email.h"
#include "email/smtp.h"

namespace lumaris::servidor::email {
namespace {

using teste::OpcoesSmtp;
using teste::ServidorMudo;
using teste::ServidorSmtp;

// Builds the settings for a send to the given loopback server. With `com_ca` false the server's
// own CA is left out, so its certificate can't be verified; the failure cases below rely on that.
// Each call returns a fresh copy, which the tests then adjust for their case.
ConfigSmtp config_para(const ServidorSmtp& servidor, bool com_ca = true) {
  ConfigSmtp config;
  config.host = "127.0.0.1";
  config.porta = servidor.porta();
  if (com_ca) config.arquivo_ca = servidor.ca().string();
  config.prazo_conexao = std::chrono::seconds(5);
  config.prazo_total = std::chrono::seconds(10);
  return config;
}

// The sign-in that the server accepts with default options: the delivery test succeeds with it,
// and the wrong-password and wrong-user cases each change one half of it.
const Credenciais kCertas{"aluno@gmail.test", "abcdefghijklmnop"};

// A message built to stress the encoding: accents and symbols in name, subject and body, and one
// line of 3000 characters that can't travel unwrapped. A lone "." would end the SMTP data early if
// it weren't escaped, and the line starting with ".." shows that unescaping removes no dot too
// many.
Mensagem exemplo() {
  return {"Ana Júlia Magalhães — 9ºB", "aluno@gmail.test", "prof@escola.test",
          "Tarefas em atraso - Língua Portuguesa (redação) ✓",
          "Prezado(a) Sérgio,\n\n- Redação (venceu em 2026-12-01)\n" + std::string(3000, 'z') +
              "\n.\n..linha que começa com ponto\n\nAtenciosamente,\nAna\n"};
}

// Checks first that `recusa` has no objection to the message, so that a failure in the result
// comes from the send and not from the input. The envelope addresses are the message's own, and
// "teste" reappears as the start of the Message-ID.
ResultadoEnvio enviar(const ConfigSmtp& config, const Mensagem& m, const Credenciais& c = kCertas) {
  EXPECT_EQ(recusa(m), std::nullopt);
  return enviar_smtp(config, c, m.remetente, m.destinatario,
                     montar_mime(m, std::chrono::system_clock::now(), "teste"));
}

// Mail travels with CRLF line ends, so "a\nb" is expected back as "a\r\nb".
std::string com_crlf(std::string texto) {
  std::string saida;
  for (char c : texto) saida += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  return saida;
}

TEST(Smtp, ChegaIntactoPorStarttlsEPorTlsImplicito) {
  for (const char* modo : {"starttls", "tls"}) {
    SCOPED_TRACE(modo);
    OpcoesSmtp opcoes;
    opcoes.modo = modo;
    // A new server for each mode, so the count of received messages starts at zero each time.
    ServidorSmtp servidor(opcoes);
    auto config = config_para(servidor);
    config.tls_implicito = std::string(modo) == "tls";
    const Mensagem m = exemplo();
    auto resultado = enviar(config, m);
    // ASSERT rather than EXPECT: without a delivered message, `recebidas[0]` below would not
    // exist.
    ASSERT_EQ(resultado.falha, Falha::nenhuma) << resultado.detalhe;

    auto recebidas = servidor.recebidas();
    ASSERT_EQ(recebidas.size(), 1u);
    const auto& r = recebidas[0];
    EXPECT_TRUE(r["tls"]);
    EXPECT_TRUE(r["autenticado"]);
    EXPECT_EQ(r["mail_from"], "aluno@gmail.test");
    EXPECT_EQ(r["rcpt_tos"], nlohmann::json::array({"prof@escola.test"}));
    EXPECT_EQ(r["de_nome"], m.nome_remetente);
    EXPECT_EQ(r["de_endereco"], "aluno@gmail.test");
    EXPECT_EQ(r["para"], nlohmann::json::array({"prof@escola.test"}));
    EXPECT_EQ(r["assunto"], m.assunto);
    EXPECT_EQ(teste::base64_decodificar(r["corpo_base64"]), com_crlf(m.corpo));
    EXPECT_EQ(r["tipo"], "text/plain");
    EXPECT_EQ(r["charset"], "utf-8");
    EXPECT_EQ(r["mime_version"], "1.0");
    EXPECT_TRUE(r["data_valida"]);
    // `rfind(x, 0) == 0` is a prefix test: it looks for the text at position 0 only.
    EXPECT_EQ(r["message_id"].get<std::string>().rfind("<teste@gmail.test>", 0), 0u) << r["message_id"];
    EXPECT_EQ(r["defeitos"], nlohmann::json::array());
    // The 3000-character line must have been folded by the encoding to pass this.
    EXPECT_LE(r["maior_linha"].get<int>(), 78);
  }
}

TEST(Smtp, CadaFalhaTemSeuTipo) {
  OpcoesSmtp recusando;
  recusando.recusar = {"ninguem@escola.test"};
  ServidorSmtp servidor(recusando);
  OpcoesSmtp autoassinado;
  autoassinado.autoassinado = true;
  ServidorSmtp servidor_autoassinado(autoassinado);

  struct Caso {
    const char* nome;
    ConfigSmtp config;
    Credenciais credenciais;
    std::string destinatario;
    Falha esperada;
  };
  std::vector<Caso> casos = {
      {"senha errada",
       config_para(servidor),
       {"aluno@gmail.test", "errada"},
       "prof@escola.test",
       Falha::login_recusado},
      {"usuário errado",
       config_para(servidor),
       {"outro@gmail.test", "abcdefghijklmnop"},
       "prof@escola.test",
       Falha::login_recusado},
      {"destinatário recusado", config_para(servidor), kCertas, "ninguem@escola.test",
       Falha::destinatario_recusado},
      {"CA de teste sem SMTP_CA_FILE", config_para(servidor, false), kCertas, "prof@escola.test",
       Falha::conexao_insegura},
      {"certificado autoassinado", config_para(servidor_autoassinado, false), kCertas, "prof@escola.test",
       Falha::conexao_insegura},
      {"certificado autoassinado com a CA de outro", config_para(servidor_autoassinado, false), kCertas,
       "prof@escola.test", Falha::conexao_insegura},
  };
  // `back()` is the self-signed case just listed, so this must run before the next push_back.
  // Trusting another server's CA must not make this certificate acceptable.
  casos.back().config.arquivo_ca = servidor.ca().string();
  // TLS implicit against a server that expects STARTTLS: no secure channel, nothing in clear.
  casos.push_back({"TLS implícito contra STARTTLS", config_para(servidor), kCertas, "prof@escola.test",
                   Falha::conexao_insegura});
  casos.back().config.tls_implicito = true;
  casos.back().config.prazo_total = std::chrono::seconds(3);

  for (auto& c : casos) {
    Mensagem m = exemplo();
    m.destinatario = c.destinatario;
    auto resultado = enviar(c.config, m, c.credenciais);
    EXPECT_EQ(resultado.falha, c.esperada) << c.nome << ": " << resultado.detalhe;
    // The detail may end up in front of people or in logs, so it must not repeat the password.
    EXPECT_EQ(resultado.detalhe.find(c.credenciais.senha), std::string::npos) << c.nome;
  }
  // No case may leave a message behind, not even the one refused only at the recipient, after a
  // good login.
  EXPECT_EQ(servidor.recebidas().size(), 0u);
  EXPECT_EQ(servidor_autoassinado.recebidas().size(), 0u);
}

TEST(Smtp, ServidorQueNaoRespondeOuNaoExiste) {
  ServidorMudo mudo;
  ConfigSmtp config;
  config.host = "127.0.0.1";
  config.porta = mudo.porta();
  // The mute server accepts the connection and then stays silent, so only this deadline ends the
  // send.
  config.prazo_total = std::chrono::seconds(2);
  const auto inicio = std::chrono::steady_clock::now();
  auto resultado = enviar(config, exemplo());
  EXPECT_EQ(resultado.falha, Falha::sem_resposta) << resultado.detalhe;
  // Well above the 2 s deadline, to tolerate a slow machine while still catching a send that
  // hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(8));

  // A port nobody listens on: the mute server's, once it is closed.
  int porta_livre = 0;
  {
    // The inner block destroys this server before the send below, which leaves its port number
    // without a listener.
    ServidorMudo outro;
    porta_livre = outro.porta();
  }
  config.porta = porta_livre;
  EXPECT_EQ(enviar(config, exemplo()).falha, Falha::inalcancavel);
}

}  // namespace
}  // namespace lumaris::servidor::email
