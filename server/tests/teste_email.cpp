// email/enviar.php and email/testar.php against a real SMTP server on loopback, and the
// password-reset link that goes by e-mail once the server has a mailbox of its own.
#include <lumaris_teste/servidor_smtp.h>

#include <fstream>
#include <sstream>

#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

// Drives one backend and one SMTP server that live for the whole suite: students save a mailbox,
// ask for a send over HTTP, and the test reads what the SMTP server received. That list grows from
// test to test, so tests that look at it note its size first and compare with that. Limits are
// counted per student, so a new test needs account addresses of its own to start with an unused
// quota. This key is the one students save unless a test passes another, and the text searched for
// in the server's files.
const std::string kChave = "abcdefghijklmnop";

std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << in.rdbuf();
  return texto.str();
}

// Members are static because SetUpTestSuite runs once for all the tests here. The order inside it
// is fixed by what the configuration needs: the SMTP server's port and CA file, then the folder to
// write the file in, then the backend that reads it.
class EmailTeste : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    OpcoesSmtp opcoes;
    opcoes.recusar = {"ninguem@escola.test"};
    // push_back adds the server's own mailbox to whatever accounts the options start with. These
    // credentials must equal SMTP_REMETENTE and SMTP_SENHA below, or the reset link could not be
    // sent.
    opcoes.contas.push_back({"lumaris@gmail.test", "senha-do-servidor"});
    smtp_ = std::make_unique<ServidorSmtp>(opcoes);
    pasta_ = std::make_unique<PastaTemporaria>();
    const auto config = pasta_->caminho() / "servidor.json";
    std::ofstream(config) << json{
        {"SMTP_HOST", "127.0.0.1"},
        {"SMTP_PORT", smtp_->porta()},
        {"SMTP_CA_FILE", smtp_->ca().string()},
        {"SMTP_REMETENTE", "lumaris@gmail.test"},
        {"SMTP_SENHA",
         "senha-do-servidor"}}.dump();
    // Data folder and error log are given explicit places inside pasta_, so that a test can search
    // them for the key and a second instance can open the same data.
    servidor_ = std::make_unique<ServidorLocal>(std::vector<std::string>{"--config", config.string()},
                                                pasta_->caminho() / "dados", pasta_->caminho() / "erros.log");
  }
  static void TearDownTestSuite() {
    // The backend goes first, as it uses the other two: it sends to the SMTP server and keeps its
    // data and log in the folder.
    servidor_.reset();
    smtp_.reset();
    pasta_.reset();
  }

  // A student whose mailbox is set up with the key the SMTP server accepts.
  static Aluno aluno_com_caixa(const std::string& email, const std::string& chave = kChave) {
    Aluno aluno(servidor_->url(), email);
    espera_sucesso(aluno.post("conta/configuracoes.php",
                              {{"nomeAluno", "Ana Júlia Magalhães"}, {"emailProfessorPadrao", ""}}));
    // Profile and mailbox are saved by two separate calls, each with its own pair of fields. The
    // spaces around the sender are deliberate: the first test expects the address to reach the
    // SMTP server without them.
    espera_sucesso(aluno.post("conta/configuracoes.php",
                              {{"emailRemetente", " aluno@gmail.test "}, {"chaveApp", chave}}));
    return aluno;
  }

  static inline std::unique_ptr<ServidorSmtp> smtp_;
  static inline std::unique_ptr<PastaTemporaria> pasta_;
  static inline std::unique_ptr<ServidorLocal> servidor_;
};

TEST_F(EmailTeste, MensagemEEmailDeTesteChegamDaCaixaDoAluno) {
  auto aluno = aluno_com_caixa("ana@escola.test");
  // Taken after the mailbox is set up and before the two sends, so the new messages sit at antes
  // and antes + 1.
  const auto antes = smtp_->recebidas().size();
  const std::string assunto = "Dúvida sobre Ciências — fotossíntese";
  const std::string corpo =
      "Prezado(a) Sérgio,\n\nNão entendi a etapa 2.\n\nAtenciosamente,\nAna Júlia Magalhães";
  espera_sucesso(aluno.post(
      "email/enviar.php", {{"destinatario", "prof@escola.test"}, {"assunto", assunto}, {"mensagem", corpo}}));
  espera_sucesso(aluno.post("email/testar.php", {{"destinatario", "aluno@gmail.test"}}));

  auto recebidas = smtp_->recebidas();
  ASSERT_EQ(recebidas.size(), antes + 2);
  const auto& m = recebidas[antes];
  EXPECT_EQ(m["de_nome"], "Ana Júlia Magalhães");
  EXPECT_EQ(m["de_endereco"], "aluno@gmail.test");
  EXPECT_EQ(m["mail_from"], "aluno@gmail.test");
  EXPECT_EQ(m["para"], json::array({"prof@escola.test"}));
  EXPECT_EQ(m["assunto"], assunto);
  std::string com_crlf;
  // Mail lines end in CRLF, so the expected body has each \n widened to \r\n. The text has five
  // line breaks and comes out five bytes longer; everything else, accents included, must return
  // byte for byte.
  for (char c : corpo) com_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(base64_decodificar(m["corpo_base64"]), com_crlf);
  const auto& t = recebidas[antes + 1];
  EXPECT_EQ(t["para"], json::array({"aluno@gmail.test"}));
  EXPECT_EQ(t["assunto"], "Lumaris: e-mail de teste");

  // The key went to the SMTP server and nowhere else the operator or the student can read.
  for (const auto& arquivo : std::filesystem::recursive_directory_iterator(pasta_->caminho() / "dados")) {
    if (!arquivo.is_regular_file()) continue;
    // The file is read in binary and searched for the raw key, so this fails if the key is kept in
    // plain text in a database, a side file or elsewhere under the data folder.
    EXPECT_EQ(ler(arquivo.path()).find(kChave), std::string::npos) << arquivo;
  }
  EXPECT_EQ(ler(pasta_->caminho() / "erros.log").find(kChave), std::string::npos);
}

TEST_F(EmailTeste, RecusasComTextoClaroENadaEnviado) {
  auto com_caixa = aluno_com_caixa("bia@escola.test");
  // Saving a wrong key succeeds, because the helper expects success from that call; the refusal
  // comes at the first send, when the SMTP server rejects the login.
  auto chave_errada = aluno_com_caixa("caio@escola.test", "zzzzzzzzzzzzzzzz");
  Aluno sem_caixa(servidor_->url(), "duda@escola.test");
  const json normal = {{"destinatario", "prof@escola.test"}, {"assunto", "Oi"}, {"mensagem", "Olá"}};
  // Copies the valid message and replaces one field, so that field alone explains the refusal.
  auto com = [&](const char* campo, const std::string& valor) {
    json corpo = normal;
    corpo[campo] = valor;
    return corpo;
  };
  struct Caso {
    const char* nome;
    Aluno* aluno;
    json corpo;
    int status;
    std::string erro;
  };
  // Status 400 marks what the backend refuses by itself, 502 what the SMTP server refused. The
  // line-break rows try to smuggle in a Bcc header. The student com_caixa makes six send requests
  // in this test, counting the one after the loop, which stays under the ten an hour even if
  // refused ones were to count.
  const Caso casos[] = {
      {"sem caixa", &sem_caixa, normal, 400,
       "Antes de enviar, configure seu e-mail e a chave de app na tela Configurações (botão \"Config.\" na "
       "Mochila)."},
      {"login recusado", &chave_errada, normal, 502,
       "O servidor de e-mail recusou seu e-mail e a chave de app. Gere uma nova senha de app em "
       "myaccount.google.com/apppasswords e salve-a na tela Configurações."},
      {"destinatário recusado", &com_caixa, com("destinatario", "ninguem@escola.test"), 502,
       "O servidor de e-mail recusou o destinatário ninguem@escola.test. Confira o endereço."},
      {"cabeçalho a mais no assunto", &com_caixa, com("assunto", "Oi\r\nBcc: todos@escola.test"), 400,
       "O assunto não pode ter quebras de linha."},
      {"cabeçalho a mais no destinatário", &com_caixa, com("destinatario", "prof@escola.test\nBcc: x@y.test"),
       400, "O endereço do destinatário não pode ter quebras de linha."},
      {"dois destinatários", &com_caixa, com("destinatario", "prof@escola.test, x@y.test"), 400,
       "O endereço do destinatário não é válido. Escreva um só endereço, como professor@escola.com."},
      {"mensagem em branco", &com_caixa, com("mensagem", "  \n "), 400,
       "Preencha destinatário, assunto e mensagem."},
  };
  const auto antes = smtp_->recebidas().size();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    espera_erro(c.aluno->post("email/enviar.php", c.corpo), c.status, c.erro);
  }
  espera_erro(sem_caixa.post("email/testar.php", {{"destinatario", "duda@gmail.test"}}), 400);
  // A name with a line break would become a header of its own.
  espera_sucesso(com_caixa.post("conta/configuracoes.php", {{"nomeAluno", "Bia\r\nBcc: todos@escola.test"},
                                                            {"emailProfessorPadrao", ""}}));
  espera_erro(com_caixa.post("email/enviar.php", normal), 400,
              "Seu nome (na tela Configurações) não pode ter quebras de linha. Corrija e salve de novo.");
  // None of the refusals may have delivered anything, including the row where the SMTP server
  // accepted the login and then refused the recipient.
  EXPECT_EQ(smtp_->recebidas().size(), antes);
}

TEST_F(EmailTeste, DezPorHoraPorAluno) {
  auto aluno = aluno_com_caixa("eva@escola.test");
  auto outro = aluno_com_caixa("fabio@escola.test");
  const json corpo = {{"destinatario", "prof@escola.test"}, {"assunto", "Oi"}, {"mensagem", "Olá"}};
  for (int i = 0; i < 10; ++i) espera_sucesso(aluno.post("email/enviar.php", corpo));
  // Ten messages through enviar.php use up the hour, and the eleventh request goes to testar.php:
  // both routes draw on one quota. The other student can still send, so the count is not global.
  espera_erro(
      aluno.post("email/testar.php", {{"destinatario", "aluno@gmail.test"}}), 429,
      "Você já enviou muitos e-mails em pouco tempo (até 10 por hora e 50 por dia). Tente de novo mais "
      "tarde.");
  espera_sucesso(outro.post("email/enviar.php", corpo));
}

// A second instance on the same data folder and database, as behind a reverse proxy: the
// limits count what both sent.
TEST_F(EmailTeste, LimitesContamOsEnviosDeTodasAsInstancias) {
  // Both instances share configuration and data; only the error log differs, so the two processes
  // do not write to one file.
  ServidorLocal outra({"--config", (pasta_->caminho() / "servidor.json").string()},
                      pasta_->caminho() / "dados", pasta_->caminho() / "erros-outra.log");
  auto aluno = aluno_com_caixa("helena@escola.test");
  const json corpo = {{"destinatario", "prof@escola.test"}, {"assunto", "Oi"}, {"mensagem", "Olá"}};
  for (int i = 0; i < 5; ++i) espera_sucesso(aluno.post("email/enviar.php", corpo));
  // The account was opened on the first instance and its session goes on working here. Five sends
  // on each side make ten, so the next must be refused by both, though neither sent more than five
  // itself.
  aluno.apontar_para(outra.url());
  for (int i = 0; i < 5; ++i) espera_sucesso(aluno.post("email/enviar.php", corpo));
  const std::string limite =
      "Você já enviou muitos e-mails em pouco tempo (até 10 por hora e 50 por dia). Tente de novo mais "
      "tarde.";
  espera_erro(aluno.post("email/enviar.php", corpo), 429, limite);
  aluno.apontar_para(servidor_->url());
  espera_erro(aluno.post("email/enviar.php", corpo), 429, limite);

  // Reset links: ten an hour for one address, whichever instance is asked.
  Aluno ines(servidor_->url(), "ines@escola.test");
  Aluno joana(servidor_->url(), "joana@escola.test");
  const auto antes = smtp_->recebidas().size();
  // ASSERT_TRUE returns from this lambda only, not from the test. The reply must be 200 even for
  // requests over the limit, so the status does not tell the caller that no link was sent.
  auto pedir_link = [](const std::string& url, const std::string& email) {
    httplib::Client cliente(url);
    auto pedido =
        cliente.Post("/v1/accounts:sendOobCode?key=lumaris-local",
                     json{{"requestType", "PASSWORD_RESET"}, {"email", email}}.dump(), "application/json");
    ASSERT_TRUE(pedido);
    EXPECT_EQ(pedido->status, 200) << pedido->body;
  };
  // Even turns go to the first instance and odd ones to the second: six requests each, twelve in
  // total, of which ten may send a link.
  for (int i = 0; i < 12; ++i) pedir_link(i % 2 ? outra.url() : servidor_->url(), "ines@escola.test");
  ASSERT_EQ(smtp_->esperar(antes + 10).size(), antes + 10);
  // The links are sent in the background: one for another address, asked after the refused
  // ones, marks when anything they had let through would have arrived.
  pedir_link(outra.url(), "joana@escola.test");
  auto recebidas = smtp_->esperar(antes + 11);
  std::size_t para_ines = 0;
  for (std::size_t i = antes; i < recebidas.size(); ++i)
    para_ines += recebidas[i]["para"] == json::array({"ines@escola.test"}) ? 1 : 0;
  // Ten for this address and one for the other account for the eleven messages; an eleventh link
  // here would mean the instances counted apart.
  EXPECT_EQ(para_ines, 10u);
  EXPECT_EQ(recebidas.back()["para"], json::array({"joana@escola.test"}));
}

TEST_F(EmailTeste, LinkDeRedefinicaoChegaPorEmailEFunciona) {
  Aluno aluno(servidor_->url(), "gabi@escola.test");
  const auto antes = smtp_->recebidas().size();
  httplib::Client cliente(servidor_->url());
  auto pedido = cliente.Post("/v1/accounts:sendOobCode?key=lumaris-local",
                             json{{"requestType", "PASSWORD_RESET"}, {"email", "gabi@escola.test"}}.dump(),
                             "application/json");
  ASSERT_TRUE(pedido);
  ASSERT_EQ(pedido->status, 200) << pedido->body;

  // The link is sent in the background, after the HTTP reply, so the test waits for the message
  // instead of reading the list at once.
  auto recebidas = smtp_->esperar(antes + 1);
  ASSERT_EQ(recebidas.size(), antes + 1);
  const auto& m = recebidas[antes];
  EXPECT_EQ(m["mail_from"], "lumaris@gmail.test");
  EXPECT_EQ(m["de_nome"], "Lumaris");
  EXPECT_EQ(m["para"], json::array({"gabi@escola.test"}));
  EXPECT_EQ(m["assunto"], "Redefinição de senha do Lumaris");
  const std::string corpo = base64_decodificar(m["corpo_base64"]);
  const std::string prefixo = servidor_->url() + "/redefinir-senha?oobCode=";
  const auto inicio = corpo.find(prefixo);
  ASSERT_NE(inicio, std::string::npos) << corpo;
  const auto fim = corpo.find_first_of("\r\n ", inicio);
  // The code runs from the end of the prefix to the next line break or space. If it were the last
  // thing in the body, fim would be npos and substr would simply stop at the end of the text.
  const std::string codigo = corpo.substr(inicio + prefixo.size(), fim - inicio - prefixo.size());
  ASSERT_GE(codigo.size(), 43u) << corpo;

  // Opening the page must not use up the code: the same one is posted right after and has to work.
  // The new password then proves itself by signing in.
  auto pagina = cliente.Get("/redefinir-senha?oobCode=" + codigo);
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->status, 200);
  auto troca =
      cliente.Post("/redefinir-senha", httplib::Params{{"oobCode", codigo}, {"novaSenha", "nova-senha-456"}});
  ASSERT_TRUE(troca);
  EXPECT_EQ(troca->status, 200) << troca->body;
  auto entrada = cliente.Post(
      "/v1/accounts:signInWithPassword?key=lumaris-local",
      json{{"email", "gabi@escola.test"}, {"password", "nova-senha-456"}, {"returnSecureToken", true}}.dump(),
      "application/json");
  ASSERT_TRUE(entrada);
  EXPECT_EQ(entrada->status, 200) << entrada->body;
}

}  // namespace
}  // namespace lumaris::teste
