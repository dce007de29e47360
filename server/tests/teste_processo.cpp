// lumaris-server as a process: its command line and settings file, what it prints, how it
// stops, and that acknowledged writes survive a crash.
#include <sqlite3.h>

#include <lumaris_teste/postgres_local.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

// Starts the server as a child process and judges it from outside: the first line of its standard
// output gives the address, requests go there over HTTP, and the exit code and error text are read
// once it has ended. The durability tests use ServidorLocal instead, kill it, and start another on
// the same folder to see what was kept. Reads from the pipe block, so the order of calls matters:
// the address line first, the rest of the output only from a server that is ending or has ended.
std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << in.rdbuf();
  return texto.str();
}

// lumaris-server with standard output on a pipe and standard error in a file.
class Processo {
 public:
  // Members are initialised in declaration order, so pasta_ already exists when erros_ is built
  // from it. Sending errors to a file also means that a server with much to log never blocks on a
  // full pipe while a test waits for it to end.
  explicit Processo(std::vector<std::string> argumentos) : erros_(pasta_.caminho() / "stderr") {
    pid_ = iniciar_servidor(std::move(argumentos), {}, &saida_, erros_);
  }
  // Cleans up a server still running, for instance when a failed assertion leaves the test early.
  // The test on pid_ matters: after terminar it is -1, and kill with -1 would signal every process
  // the user may signal.
  ~Processo() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (saida_) std::fclose(saida_);
  }

  // Blocks until a whole line has come or the pipe closes. The line break is dropped; at the end
  // of the output the text read so far is returned, possibly empty.
  std::string linha() {
    std::string texto;
    // An int, not a char, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(saida_)) != EOF && c != '\n') texto.push_back(static_cast<char>(c));
    return texto;
  }
  // Returns only when the writing end of the pipe is closed, so calling it on a server that keeps
  // running would hang the test.
  std::string resto_da_saida() {
    std::string texto;
    int c;
    while ((c = std::fgetc(saida_)) != EOF) texto.push_back(static_cast<char>(c));
    return texto;
  }
  // Sends `sinal` (0: none) and waits for the end; the exit code, or -1 for death by a signal.
  int terminar(int sinal = 0) {
    if (sinal) kill(pid_, sinal);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The process has been reaped and its number may be reused, so the destructor must not signal
    // it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads the file afresh on each call; only after terminar is the text sure to be complete.
  std::string erros() const { return ler(erros_); }

 private:
  PastaTemporaria pasta_;
  std::filesystem::path erros_;
  pid_t pid_ = -1;
  FILE* saida_ = nullptr;
};

TEST(Processo, PrimeiraLinhaDizOEnderecoEOsSinaisParamLimpo) {
  for (int sinal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sinal);
    PastaTemporaria dados;
    // Port 0 lets the system choose a free port, so tests can run side by side; the printed line
    // is then the only place to learn it.
    Processo servidor({"--listen", "127.0.0.1:0", "--data", dados.caminho().string()});
    auto primeira = servidor.linha();
    const std::string prefixo = "listening on http://127.0.0.1:";
    ASSERT_EQ(primeira.rfind(prefixo, 0), 0u) << primeira;
    auto porta = primeira.substr(prefixo.size());
    ASSERT_FALSE(porta.empty());
    // The whole rest of the line is checked because stoi stops at the first character that is not
    // a digit and would take "8080abc" for 8080.
    EXPECT_EQ(porta.find_first_not_of("0123456789"), std::string::npos) << primeira;
    EXPECT_GT(std::stoi(porta), 0);
    // "listening on " is 13 characters long; what follows is the URL.
    httplib::Client cliente(primeira.substr(13));
    auto r = cliente.Get("/orvane/api/cadernos/listar.php");
    ASSERT_TRUE(r);
    // A refusal for lack of sign-in is enough here: it shows that the server was answering once it
    // had printed its address.
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(servidor.terminar(sinal), 0);
    EXPECT_EQ(servidor.resto_da_saida(), "");
  }
}

TEST(Processo, RegistroDePedidosNaoGuardaSegredos) {
  PastaTemporaria dados;
  Processo servidor({"--listen", "127.0.0.1:0", "--data", dados.caminho().string()});
  auto url = servidor.linha().substr(13);
  Aluno aluno(url, "registro@escola.test");
  auto caderno = aluno.criar_caderno("Caderno secreto");
  // From here each request carries something private in a different place: the query, the JSON
  // body and, for the shared link, the path itself.
  aluno.get("busca/tudo.php", {{"termo", "palavra-da-busca"}});
  aluno.post("conta/configuracoes.php",
             {{"emailRemetente", "r@gmail.com"}, {"chaveApp", "chave-muito-secreta"}});
  auto link = aluno.post("compartilhar/gerar.php", {{"cadernoId", caderno}}).corpo;
  const std::string token_link = link["token"];
  aluno.cliente().Get(("/c/" + token_link).c_str());
  // Once decoded, %0a is a line break. Logged as it is, it would let a caller write a log line of
  // their own that looks like another request.
  aluno.cliente().Get("/orvane/api/cadernos/nada.php%0aGET%20/falso");
  // The server is stopped before its log is read, so that no line is still to come.
  EXPECT_EQ(servidor.terminar(SIGTERM), 0);

  auto registro = servidor.erros();
  for (const std::string& segredo :
       {aluno.token(), std::string("senha-forte-123"), std::string("palavra-da-busca"),
        std::string("chave-muito-secreta"), token_link, caderno, std::string("Caderno secreto")}) {
    EXPECT_EQ(registro.find(segredo), std::string::npos) << segredo << "\n" << registro;
  }
  // One line per request: method, path, status, milliseconds.
  std::vector<std::string> linhas;
  std::istringstream em_linhas(registro);
  for (std::string linha; std::getline(em_linhas, linha);) linhas.push_back(linha);
  // Looks for a line that begins with `inicio` and goes on with digits and " ms" alone. For "GET
  // /orvane/api/busca/tudo.php 200 12 ms" the rest is "12 ms": longer than three characters, with
  // "12" before the unit. As the status must follow the path directly, a logged query string would
  // also fail the match.
  auto tem_linha = [&](const std::string& inicio) {
    for (const auto& linha : linhas) {
      if (linha.rfind(inicio, 0) != 0) continue;
      auto tempo = linha.substr(inicio.size());
      if (tempo.size() > 3 && tempo.ends_with(" ms") &&
          tempo.substr(0, tempo.size() - 3).find_first_not_of("0123456789") == std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(tem_linha("GET /orvane/api/busca/tudo.php 200 ")) << registro;
  EXPECT_TRUE(tem_linha("POST /orvane/api/cadernos/criar.php 200 ")) << registro;
  EXPECT_TRUE(tem_linha("POST /orvane/api/compartilhar/gerar.php 200 ")) << registro;
  // The link's token opens the notebook to whoever holds it, so the log shows an ellipsis in its
  // place.
  EXPECT_TRUE(tem_linha("GET /c/… 200 ")) << registro;
  // The decoded line break appears as a question mark, which keeps the request on one line; the
  // next check confirms that no line starts with the forged part.
  EXPECT_TRUE(tem_linha("GET /orvane/api/cadernos/nada.php?GET /falso 404 ")) << registro;
  for (const auto& linha : linhas) EXPECT_NE(linha.rfind("GET /falso", 0), 0u) << linha;
}

TEST(Processo, LinhaDeComandoEConfiguracaoRuinsSaemComCodigo2) {
  PastaTemporaria pasta;
  // The stream is a temporary, closed at the end of its statement, so the file is fully written
  // before a server opens it.
  auto arquivo = [&](const std::string& nome, const std::string& texto) {
    auto caminho = pasta.caminho() / nome;
    std::ofstream(caminho) << texto;
    return caminho.string();
  };
  const auto dados = (pasta.caminho() / "dados").string();
  struct Caso {
    std::vector<std::string> argumentos;
    // A piece of the error text, in most rows the option or setting at fault, so that whoever runs
    // the server can tell what to correct.
    std::string mensagem;
  };
  // Each row must fail for its own reason. The ports 99999 and 70000 lie above 65535, the highest
  // TCP port; others give a number as text, or leave out a setting that another one requires.
  const Caso casos[] = {
      {{"--listen", "127.0.0.1"}, "--listen"},
      {{"--listen", "127.0.0.1:99999"}, "port"},
      {{"--listen", "127.0.0.1:abc"}, "port"},
      {{"--listen", ":8080"}, "host"},
      {{"--listen"}, "--listen"},
      {{"--porta", "1"}, "--porta"},
      {{"--config", (pasta.caminho() / "nao-existe.json").string()}, "nao-existe.json"},
      {{"--config", arquivo("a.json", "{ isto não é json")}, "JSON"},
      {{"--config", arquivo("b.json", "[1, 2]")}, "object"},
      {{"--config", arquivo("c.json", R"({"TOKEN_SOURCE": "google"})")}, "TOKEN_SOURCE"},
      {{"--config", arquivo("d.json", R"({"PUBLIC_URL": "ftp://x"})")}, "PUBLIC_URL"},
      {{"--config", arquivo("e.json", R"({"FIREBASE_API_KEY": 5})")}, "FIREBASE_API_KEY"},
      {{"--config", arquivo("f.json", R"({"FIREBASE_API_KEY": ""})")}, "FIREBASE_API_KEY"},
      {{"--config", arquivo("g.json", R"({"DATABASE": "postgresql"})")}, "DATABASE_URL"},
      {{"--config", arquivo("g2.json", R"({"DATABASE": "mysql"})")}, "DATABASE"},
      {{"--config", arquivo("g3.json", R"({"DATABASE_POOL_SIZE": 0})")}, "DATABASE_POOL_SIZE"},
      {{"--config", arquivo("g4.json", R"({"DATABASE": "postgresql", "DATABASE_URL": "host=127.0.0.1",
                                           "DATABASE_PASSWORD_FILE": "/nao/existe"})")},
       "DATABASE_PASSWORD_FILE"},
      {{"--config", arquivo("h.json", R"({"PROJECT_ID": null})")}, "PROJECT_ID"},
      {{"--config", arquivo("i.json", R"({"FIREBASE_CERTS_URL": "nada"})")}, "FIREBASE_CERTS_URL"},
      {{"--config", arquivo("k.json", R"({"GOOGLE_CLIENT_IDS": "um-cliente"})")}, "GOOGLE_CLIENT_IDS"},
      {{"--config", arquivo("l.json", R"({"GOOGLE_CLIENT_IDS": ["ok", ""]})")}, "GOOGLE_CLIENT_IDS"},
      {{"--config", arquivo("m.json", R"({"GOOGLE_JWKS_URL": "http://www.googleapis.com/oauth2/v3/certs"})")},
       "GOOGLE_JWKS_URL"},
      {{"--listen", "0.0.0.0:0", "--config", arquivo("j.json", R"({"TOKEN_SOURCE": "emulador"})")},
       "loopback"},
      {{"--config", arquivo("smtp-tls.json", R"({"SMTP_TLS": "ssl"})")}, "SMTP_TLS"},
      {{"--config", arquivo("chave-dias.json", R"({"SIGNING_KEY_DAYS": 0})")}, "SIGNING_KEY_DAYS"},
      {{"--config", arquivo("chave-dias-texto.json", R"({"SIGNING_KEY_DAYS": "30"})")}, "SIGNING_KEY_DAYS"},
      {{"--config", arquivo("proxies.json", R"({"TRUSTED_PROXIES": "127.0.0.1"})")}, "TRUSTED_PROXIES"},
      {{"--config", arquivo("proxies-nome.json", R"({"TRUSTED_PROXIES": ["nginx.local"]})")},
       "TRUSTED_PROXIES"},
      {{"--config", arquivo("listas-negativo.json", R"({"PAGE_LIST_CACHE_MB": -1})")}, "PAGE_LIST_CACHE_MB"},
      {{"--config", arquivo("listas-texto.json", R"({"PAGE_LIST_CACHE_MB": "64"})")}, "PAGE_LIST_CACHE_MB"},
      {{"--config", arquivo("smtp-porta.json", R"({"SMTP_PORT": "587"})")}, "SMTP_PORT"},
      {{"--config", arquivo("smtp-porta-alta.json", R"({"SMTP_PORT": 70000})")}, "SMTP_PORT"},
      {{"--config", arquivo("smtp-ca.json", R"({"SMTP_CA_FILE": "/nao/existe.pem"})")}, "SMTP_CA_FILE"},
      {{"--config", arquivo("smtp-remetente.json", R"({"SMTP_REMETENTE": "a@x.example, b@y.example"})")},
       "SMTP_REMETENTE"},
      {{"--config", arquivo("smtp-host.json", R"({"SMTP_HOST": "smtp://x"})")}, "SMTP_HOST"},
      // The summary key would cross the network in clear.
      {{"--config",
        arquivo("resumo-http.json", R"({"RESUMO_URL": "http://ia.exemplo.org/v1", "RESUMO_MODELO": "m"})")},
       "RESUMO_URL"},
      {{"--config",
        arquivo("resumo-sem-modelo.json", R"({"RESUMO_URL": "https://ia.exemplo.org/v1/chat/completions"})")},
       "RESUMO_MODELO"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.argumentos.back());
    std::vector<std::string> argumentos = {"--data", dados};
    // The row's arguments go last, so that the lone "--listen" really ends the command line and
    // has no value.
    argumentos.insert(argumentos.end(), caso.argumentos.begin(), caso.argumentos.end());
    Processo processo(argumentos);
    // No signal is sent: a server that refuses its settings ends by itself.
    EXPECT_EQ(processo.terminar(), 2);
    EXPECT_NE(processo.erros().find(caso.mensagem), std::string::npos) << processo.erros();
    // Standard output stays empty, so a program waiting there for the address never takes an error
    // for it.
    EXPECT_EQ(processo.resto_da_saida(), "");
  }
}

TEST(Processo, AjudaEMembrosDesconhecidos) {
  Processo ajuda({"--help"});
  // The output is read to its end before the wait: a help text larger than the pipe's buffer would
  // otherwise leave the child blocked on writing and the test blocked on waiting.
  auto texto = ajuda.resto_da_saida();
  EXPECT_EQ(ajuda.terminar(), 0);
  for (const char* opcao : {"--listen", "--data", "--config", "PUBLIC_URL", "TOKEN_SOURCE"})
    EXPECT_NE(texto.find(opcao), std::string::npos) << opcao;

  PastaTemporaria pasta;
  auto config = pasta.caminho() / "config.json";
  // Unlike a bad value, an unknown member does not prevent the start; it is only named on standard
  // error.
  std::ofstream(config) << R"({"PROJECT_ID": "meu-projeto", "SMTP_HOST_ERRADO": "x"})";
  Processo servidor(
      {"--listen", "127.0.0.1:0", "--data", (pasta.caminho() / "d").string(), "--config", config.string()});
  EXPECT_EQ(servidor.linha().rfind("listening on http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(servidor.terminar(SIGTERM), 0);
  EXPECT_NE(servidor.erros().find("SMTP_HOST_ERRADO"), std::string::npos) << servidor.erros();
}

// Sets an environment variable for the servers started in one scope, then puts it back.
class VariavelDeAmbiente {
 public:
  // A null `valor` removes the variable. The earlier value is copied into a string because the
  // pointer from getenv may not survive the setenv that follows.
  VariavelDeAmbiente(const char* nome, const char* valor) : nome_(nome) {
    if (const char* antes = std::getenv(nome)) antes_ = antes;
    if (valor)
      setenv(nome, valor, 1);
    else
      unsetenv(nome);
  }
  // An empty antes_ means that the variable did not exist, which is not the same as existing with
  // an empty value, so it is removed again.
  ~VariavelDeAmbiente() {
    if (antes_)
      setenv(nome_, antes_->c_str(), 1);
    else
      unsetenv(nome_);
  }

 private:
  // Only the pointer is kept: the name must outlive this object, as a string literal does.
  const char* nome_;
  std::optional<std::string> antes_;
};

// A server started on data that a newer server migrated would misread it: it stops at once.
TEST(Processo, EsquemaMaisNovoQueOServidorConheceSaiComCodigo2) {
  PastaTemporaria dados;
  std::vector<std::string> argumentos = {"--listen", "127.0.0.1:0", "--data", dados.caminho().string()};
  // An empty path means that the engine under test needs no settings file, and the option is left
  // out.
  if (auto banco = config_banco_teste(dados.caminho()); !banco.empty())
    argumentos.insert(argumentos.end(), {"--config", banco});
  {
    // The first run creates the schema and its version row, then stops before the test alters
    // them.
    Processo servidor(argumentos);
    EXPECT_EQ(servidor.linha().rfind("listening on ", 0), 0u);
    EXPECT_EQ(servidor.terminar(SIGTERM), 0);
  }
  // The row must exist, since an UPDATE that matches nothing succeeds too and would leave the
  // version as it was.
  EXPECT_NE(consultar_banco(dados.caminho(), "SELECT versao FROM versoes_esquema WHERE componente = $1",
                            "cadernos"),
            "");
  // One version ahead is enough to stand for data that a newer server has migrated.
  consultar_banco(dados.caminho(), "UPDATE versoes_esquema SET versao = versao + 1 WHERE componente = $1",
                  "cadernos");
  Processo de_novo(argumentos);
  EXPECT_EQ(de_novo.terminar(), 2);
  EXPECT_NE(de_novo.erros().find("newer than this server knows"), std::string::npos) << de_novo.erros();
  EXPECT_EQ(de_novo.resto_da_saida(), "");
}

TEST(Processo, SemDataUsaAPastaDeDadosDoUsuario) {
  PastaTemporaria base;
  const auto xdg = base.caminho() / "xdg";
  const auto home = base.caminho() / "home";
  struct Caso {
    const char* xdg;
    std::filesystem::path esperada;
  };
  // With XDG_DATA_HOME set, the data goes below it; with the variable removed, it goes below
  // .local/share in the home folder.
  for (const auto& caso : {Caso{xdg.c_str(), xdg / "lumaris-server"},
                           Caso{nullptr, home / ".local" / "share" / "lumaris-server"}}) {
    SCOPED_TRACE(caso.esperada);
    // Both variables are set before the server starts, as a child takes its environment at that
    // moment. They are put back after it is gone, since locals are destroyed in reverse order.
    VariavelDeAmbiente var_xdg("XDG_DATA_HOME", caso.xdg);
    // HOME points to the temporary folder in both cases, so a wrong choice of folder would not
    // touch the real user's data.
    VariavelDeAmbiente var_home("HOME", home.c_str());
    Processo servidor({"--listen", "127.0.0.1:0"});
    EXPECT_EQ(servidor.linha().rfind("listening on ", 0), 0u);
    EXPECT_EQ(servidor.terminar(SIGTERM), 0);
    EXPECT_TRUE(std::filesystem::exists(caso.esperada / "cadernos.db"));
    // The folder holds the students' notebooks, so only its owner may enter, read or write: mode
    // 0700. The mask drops the special bits, such as setgid, from the comparison.
    EXPECT_EQ(std::filesystem::status(caso.esperada).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

TEST(Processo, EscritasConfirmadasSobrevivemAoKill) {
  PastaTemporaria dados;
  // Held by pointer because the student can be created only once the first server has a URL, yet
  // must outlive that server.
  std::unique_ptr<Aluno> aluno;
  std::string caderno;
  std::string tarefa;
  {
    ServidorLocal servidor({}, dados.caminho());
    aluno = std::make_unique<Aluno>(servidor.url(), "duravel@escola.test", "Dora");
    caderno = aluno->criar_caderno("Durável", "Física", "Newton");
    tarefa = aluno->criar_pagina(caderno, "Leis do movimento", "tarefa", "2025-05-05", "F = m·a");
    espera_sucesso(aluno->post("paginas/concluir.php", {{"paginaId", tarefa}, {"concluida", true}}));
    espera_sucesso(aluno->post("conta/configuracoes.php",
                               {{"nomeAluno", "Dora D."}, {"emailProfessorPadrao", "n@e.t"}}));
    // The server gets no chance to close its database, so what is found later was already stored
    // when each answer was sent.
    servidor.matar();
  }
  ServidorLocal de_novo({}, dados.caminho());
  // The same student goes on at the new address without signing up again, so the account too must
  // have survived.
  aluno->apontar_para(de_novo.url());
  auto cadernos = aluno->get("cadernos/listar.php").corpo["cadernos"];
  ASSERT_EQ(cadernos.size(), 1u);
  EXPECT_EQ(cadernos[0]["nome"], "Durável");
  EXPECT_EQ(cadernos[0]["totalPaginas"], 1);
  auto paginas = aluno->get("paginas/listar.php", {{"cadernoId", caderno}}).corpo["paginas"];
  ASSERT_EQ(paginas.size(), 1u);
  EXPECT_EQ(paginas[0]["concluida"], true);
  EXPECT_EQ(paginas[0]["conteudo"], "F = m·a");
  EXPECT_EQ(aluno->get("conta/configuracoes.php").corpo["configuracoes"]["nomeAluno"], "Dora D.");
  // The search word comes from the page's title: the page must be findable after the crash, not
  // just listed.
  EXPECT_EQ(aluno->get("busca/tudo.php", {{"termo", "movimento"}}).corpo["paginas"].size(), 1u);
}

// Every connection the server holds to its database is ended at once, as a PostgreSQL restart
// does; the requests after that must not see it.
TEST(Processo, RequisicoesSeguemDepoisQueOPostgresEncerraAsConexoes) {
  if (!teste_em_postgres()) GTEST_SKIP() << "about PostgreSQL's connections";
  PastaTemporaria dados;
  ServidorLocal servidor({}, dados.caminho());
  Aluno aluno(servidor.url(), "reinicio@escola.test", "Rita");
  auto caderno = aluno.criar_caderno("Antes", "Química", "Lavoisier");
  // Overlapping requests make the server open several connections, all idle afterwards.
  auto em_paralelo = [&](const std::string& prefixo) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([copia = aluno.copia(), t, &prefixo, &caderno]() mutable {
        for (int i = 0; i < 3; ++i) {
          espera_sucesso(copia.get("cadernos/listar.php"));
          // Six threads with three pages each number the titles 0 to 17 (t * 3 + i), so no two
          // titles in a round are alike.
          copia.criar_pagina(caderno, prefixo + " " + std::to_string(t * 3 + i), "nota", "", "texto");
          espera_sucesso(copia.get("busca/tudo.php", {{"termo", "texto"}}));
        }
      });
    for (auto& t : threads) t.join();
  };
  em_paralelo("antes");

  // The name of the database the server uses, asked through that database itself; the
  // administrator's connection needs it to pick out the right sessions.
  const auto banco = consultar_banco(dados.caminho(), "SELECT current_database() || $1::text", "");
  servidor::ConexaoPostgres administrador(config_postgres_administrador());
  // pg_backend_pid() is the administrator's own session, left out so that the query does not end
  // itself and the later count can reach zero.
  const char* do_servidor = "FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()";
  auto encerrar = administrador.preparar(std::string("SELECT pg_terminate_backend(pid) ") + do_servidor);
  // With fewer than two sessions ended, the parallel round would not have left several idle
  // connections, and the test would show little.
  EXPECT_GE(encerrar.com(banco).executar(), 2);
  // pg_terminate_backend only signals a session and may return before it is gone. The loop
  // therefore polls until none is left, for at most ten seconds, on a clock that changes of the
  // system time do not move.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    auto restantes = administrador.preparar(std::string("SELECT count(*) ") + do_servidor);
    restantes.com(banco);
    ASSERT_TRUE(restantes.proxima_linha());
    if (restantes.inteiro(0) == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), limite) << "the ended connections did not go away";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The same server, not restarted, must now answer every request at the first try, although the
  // connections it held are dead.
  em_paralelo("depois");
  auto paginas = aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo["paginas"];
  // Six threads, three pages each, two rounds: 36. A lost page or one written twice by a retry
  // would change the count.
  EXPECT_EQ(paginas.size(), 36u);
}

// SQLite keeps its shared lock on the database for as long as the server has it open. Another
// process that opens and closes the file (a backup, a seeding tool) must then leave the live
// journal alone, and what the server wrote before and after must survive a crash.
TEST(Processo, OutroProcessoNoBancoNaoApagaOJournalVivo) {
  if (teste_em_postgres()) GTEST_SKIP() << "about SQLite's own file";
  PastaTemporaria dados;
  std::unique_ptr<Aluno> aluno;
  std::vector<std::string> nomes;
  {
    ServidorLocal servidor({}, dados.caminho());
    aluno = std::make_unique<Aluno>(servidor.url(), "trava@escola.test");
    // Reads that overlap make the server open more connections to the file.
    std::vector<std::thread> threads;
    // Eight threads create four notebooks each, numbered t * 4 + i, so 0 to 31; the list of
    // expected names below relies on that.
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([copia = aluno->copia(), t]() mutable {
        for (int i = 0; i < 4; ++i) {
          copia.criar_caderno("paralelo " + std::to_string(t * 4 + i));
          for (int j = 0; j < 5; ++j) copia.get("cadernos/listar.php");
        }
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 32; ++i) nomes.push_back("paralelo " + std::to_string(i));

    // The test itself plays the other process, since the server runs as a child with locks of its
    // own.
    sqlite3* outro = nullptr;
    ASSERT_EQ(sqlite3_open((dados.caminho() / "cadernos.db").c_str(), &outro), SQLITE_OK);
    // sqlite3_open alone barely touches the file. The query makes this connection really use the
    // database, so that closing it raises the question of whether it was the last one.
    ASSERT_EQ(sqlite3_exec(outro, "SELECT COUNT(*) FROM cadernos", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outro);

    aluno->criar_caderno("depois do outro processo");
    nomes.push_back("depois do outro processo");
    // On Linux the link of an open descriptor ends in "(deleted)" once its file has been removed.
    // A server still writing to such a journal would lose those writes in a crash.
    for (const auto& entrada :
         std::filesystem::directory_iterator("/proc/" + std::to_string(servidor.pid()) + "/fd")) {
      // A descriptor may close between the listing and this read; the error then gives an empty
      // path instead of an exception.
      std::error_code erro;
      auto alvo = std::filesystem::read_symlink(entrada.path(), erro).string();
      EXPECT_EQ(alvo.find("(deleted)"), std::string::npos) << alvo;
    }
    servidor.matar();
  }
  ServidorLocal de_novo({}, dados.caminho());
  aluno->apontar_para(de_novo.url());
  auto cadernos = aluno->get("cadernos/listar.php").corpo["cadernos"];
  std::vector<std::string> guardados;
  for (const auto& caderno : cadernos) guardados.push_back(caderno["nome"]);
  // The threads create their notebooks in no fixed order, so both lists are sorted; comparing them
  // whole finds missing, extra and repeated names alike.
  std::sort(guardados.begin(), guardados.end());
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(guardados, nomes);
}

}  // namespace
}  // namespace lumaris::teste
