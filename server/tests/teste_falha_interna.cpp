// When storage breaks, the student gets the envelope with a plain message and status 500,
// never the internal error text.
#include <sstream>
#include <thread>

#include "apoio.h"
#include "backend/api.h"

namespace lumaris::teste {
namespace {

using namespace lumaris::servidor;

// Runs the real API on a loopback port over storage whose overrides throw, then calls several
// routes and checks that each answers 500 in plain words. The text below is what the thrown error
// carries, so finding the word disk in a body or header would mean that the internal message
// leaked out. The JSON routes are checked through the envelope, the shared notebook page through
// its HTML.
constexpr const char* kDetalhe = "disk I/O error in /srv/segredo/cadernos.db";

class ArmazenamentoQuebrado : public Armazenamento {
 public:
  // The throw means control never comes back, so the overrides that promise a value need no return
  // statement after calling this.
  [[noreturn]] static void falhar() { throw std::runtime_error(kDetalhe); }
  std::vector<Caderno> listar_cadernos(const std::string&) override { falhar(); }
  Caderno criar_caderno(const std::string&, const NovoCaderno&) override { falhar(); }
  bool excluir_caderno(const std::string&, const std::string&) override { falhar(); }
  std::optional<std::int64_t> versao_caderno(const std::string&, const std::string&) override { falhar(); }
  std::optional<std::int64_t> ler_paginas(const std::string&, const std::string&, LeitorPaginas&) override {
    falhar();
  }
  std::optional<Pagina> criar_pagina(const std::string&, const NovaPagina&) override { falhar(); }
  bool marcar_concluida(const std::string&, const std::string&, bool) override { falhar(); }
  bool excluir_pagina(const std::string&, const std::string&) override { falhar(); }
  std::optional<std::vector<Pagina>> tarefas_pendentes(const std::string&, const std::string&) override {
    falhar();
  }
  std::vector<TarefaDoDia> tarefas_pendentes_em(const std::string&, const std::string&) override { falhar(); }
  ResultadoBusca buscar(const std::string&, const std::vector<std::string>&, std::size_t) override {
    falhar();
  }
  std::optional<Conta> obter_conta(const std::string&) override { falhar(); }
  void alterar_conta(const std::string&, const std::string&, const AlteracaoConta&) override { falhar(); }
  bool criar_link(const std::string&, const std::string&, const std::string&, std::int64_t) override {
    falhar();
  }
  bool revogar_link(const std::string&, const std::string&) override { falhar(); }
  std::optional<CadernoCompartilhado> abrir_link(const std::string&, std::int64_t) override { falhar(); }
};

TEST(FalhaInterna, RespondeQuinhentosSemDetalhes) {
  PastaTemporaria pasta;
  // Identity and the key file get a working temporary folder: the student must get past sign-in,
  // so that the failure met is the storage's and not a 401.
  ConfigIdentidade config;
  config.pasta_dados = pasta.caminho();
  config.url_publica = "http://127.0.0.1";
  ServicoIdentidade identidade(config);
  Cofre cofre(pasta.caminho() / "cofre.chave");
  ArmazenamentoQuebrado quebrado;
  email::Carteiro carteiro{email::ConfigSmtp{}, email::abrir_contador_sqlite(pasta.caminho() / "envios.db")};
  std::ostringstream registro;
  documentos::Resumidor resumidor({}, registro);
  documentos::FilaDocumentos fila(1, 4);
  documentos::GeradorPdf gerador;
  ApiOrvane api(quebrado, identidade, cofre, carteiro, "http://127.0.0.1", relogio_do_sistema,
                {resumidor, fila, gerador}, 1 << 20);
  httplib::Server servidor;
  identidade.registrar_rotas(servidor);
  api.registrar_rotas(servidor);
  // Binding comes before the thread starts, so the port is already known and taken when the first
  // request is sent. A failed bind gives a negative number, which the next check catches.
  int porta = servidor.bind_to_any_port("127.0.0.1");
  ASSERT_GT(porta, 0);
  std::thread serve([&] { servidor.listen_after_bind(); });

  Aluno aluno("http://127.0.0.1:" + std::to_string(porta), "quebrado@escola.test");
  // The braces are evaluated in full before the loop body runs: all six requests have been
  // answered when the first check is made.
  for (auto r :
       {aluno.get("cadernos/listar.php"), aluno.post("cadernos/criar.php", {{"nome", "X"}}),
        aluno.get("busca/tudo.php", {{"termo", "x"}}), aluno.get("paginas/listar.php", {{"cadernoId", "c"}}),
        aluno.get("resumo/ia.php", {{"cadernoId", "c"}}),
        aluno.get("exportar/pdf.php", {{"cadernoId", "c"}})}) {
    espera_erro(r, 500, "Algo deu errado no servidor. Tente de novo mais tarde.");
    EXPECT_EQ(r.texto.find("disk"), std::string::npos) << r.texto;
  }
  // This route answers a browser, not the app, so the raw client is used and the body is read as
  // HTML. The token need not exist, as opening any link throws.
  auto pagina = aluno.cliente().Get("/c/qualquer");
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->status, 500);
  EXPECT_EQ(pagina->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(pagina->body.find("Não foi possível abrir o caderno"), std::string::npos) << pagina->body;
  // Headers are searched too, because cpp-httplib can, depending on version and settings, put the
  // text of an exception that escapes a handler into a response header.
  for (const auto& [nome, valor] : pagina->headers) EXPECT_EQ(valor.find("disk"), std::string::npos) << nome;
  EXPECT_EQ(pagina->body.find("disk"), std::string::npos) << pagina->body;

  // Stopping makes listen_after_bind return; joining first would wait forever.
  servidor.stop();
  serve.join();
}

}  // namespace
}  // namespace lumaris::teste
