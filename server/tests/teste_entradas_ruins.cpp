// Requests that are wrong in every way the network can bring: each gets a clear JSON error
// with a 4xx status, and none changes anything.
#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

// Sends malformed, unauthenticated, misaddressed and oversized requests to a running backend and
// checks both the error reply and what is left stored. Each test opens its own students, so counts
// of notebooks and pages start from a known state. Where many inputs share one check, they sit in
// a table of cases and a loop sends them, with a trace label naming the failing row. Stored data
// is read back through the same API after the refusals, since an error status alone would not show
// that nothing was written.
class EntradasRuins : public TesteComServidor {};

TEST_F(EntradasRuins, CorposRuinsSaoRecusadosSemMudarNada) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Único");
  auto pagina = aluno.criar_pagina(caderno, "Só esta", "tarefa", "2025-01-01");
  // Notebooks, pages and settings are captured as whole JSON bodies before the bad requests and
  // compared at the end, so a change in a field the test does not name is noticed too.
  auto antes_cadernos = aluno.get("cadernos/listar.php").corpo;
  auto antes_paginas = aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo;
  auto antes_config = aluno.get("conta/configuracoes.php").corpo;

  // Starts from a page request with its members filled in and applies the given changes, so a
  // refusal comes from the change. With {"titulo", sem} the body loses titulo; with {"titulo", 3}
  // it keeps the member with the wrong type.
  const auto pagina_com = [&](json mudancas) {
    json corpo = {
        {"cadernoId", caderno}, {"titulo", "Nova"}, {"conteudo", ""}, {"tipo", "nota"}, {"dataEntrega", ""}};
    for (const auto& [nome, valor] : mudancas.items()) {
      // The marker is compared as a JSON value, so null stays usable as a real test value:
      // {"dataEntrega", nullptr} sends null instead of dropping the member.
      if (valor == "\x01")
        corpo.erase(nome);
      else
        corpo[nome] = valor;
    }
    return corpo.dump();
  };
  const json sem = "\x01";  // leaves the member out
  // The length is given because a C string would end at the null and leave just "An"; this keeps
  // four characters with the null in third place.
  const std::string nulo("An\0a", 4);
  struct Caso {
    const char* caminho;
    std::string corpo;
    int status;
    const char* mensagem;  // empty: any message
  };
  // Malformed input gets 400, and a well-formed id that matches nothing gets 404. Types are
  // strict: the text "true" and the number 1 are not accepted for concluida, and "Tarefa" is not
  // "tarefa". The settings row with a valid name but a number as emailRemetente must be refused
  // whole; saving its valid half would show in the comparison at the end.
  const Caso casos[] = {
      {"cadernos/criar.php", "isto não é json", 400, "O pedido precisa ser um objeto JSON."},
      {"cadernos/criar.php", "", 400, "O pedido precisa ser um objeto JSON."},
      {"cadernos/criar.php", "[\"nome\"]", 400, "O pedido precisa ser um objeto JSON."},
      {"cadernos/criar.php", "\"nome\"", 400, "O pedido precisa ser um objeto JSON."},
      {"cadernos/criar.php", "null", 400, "O pedido precisa ser um objeto JSON."},
      {"cadernos/criar.php", "{\"nome\": \"a\"", 400, "O pedido precisa ser um objeto JSON."},
      {"cadernos/criar.php", "{}", 400, ""},
      {"cadernos/criar.php", R"({"nome": 7})", 400, ""},
      {"cadernos/criar.php", R"({"nome": null})", 400, ""},
      {"cadernos/criar.php", R"({"nome": "   "})", 400, "Digite um nome pro caderno."},
      {"cadernos/criar.php", R"({"nome": "\t\n"})", 400, "Digite um nome pro caderno."},
      {"cadernos/criar.php", R"({"nome": "A", "materia": ["x"]})", 400, ""},
      {"cadernos/criar.php", R"({"nome": "A", "professor": false})", 400, ""},
      {"cadernos/excluir.php", "{}", 400, ""},
      {"cadernos/excluir.php", R"({"cadernoId": 1})", 400, ""},
      {"cadernos/excluir.php", R"({"cadernoId": "nao-existe"})", 404, "Caderno não encontrado."},
      {"paginas/criar.php", pagina_com({{"titulo", "  "}}), 400, "Digite um título pra página."},
      {"paginas/criar.php", pagina_com({{"titulo", sem}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"titulo", 3}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"tipo", "lembrete"}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"tipo", "Tarefa"}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"tipo", sem}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"cadernoId", sem}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"cadernoId", json::array()}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"conteudo", 5}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"dataEntrega", nullptr}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"cadernoId", "nao-existe"}}), 404, "Caderno não encontrado."},
      {"paginas/concluir.php", json{{"paginaId", pagina}, {"concluida", "true"}}.dump(), 400, ""},
      {"paginas/concluir.php", json{{"paginaId", pagina}, {"concluida", 1}}.dump(), 400, ""},
      {"paginas/concluir.php", json{{"paginaId", pagina}}.dump(), 400, ""},
      {"paginas/concluir.php", json{{"concluida", true}}.dump(), 400, ""},
      {"paginas/concluir.php", json{{"paginaId", "nao-existe"}, {"concluida", true}}.dump(), 404,
       "Página não encontrada."},
      {"paginas/excluir.php", json{{"paginaId", 12}}.dump(), 400, ""},
      {"paginas/excluir.php", json{{"paginaId", "nao-existe"}}.dump(), 404, "Página não encontrada."},
      {"conta/configuracoes.php", "{}", 400, ""},
      {"conta/configuracoes.php", json{{"nomeAluno", "Só o nome"}}.dump(), 400, ""},
      {"conta/configuracoes.php", json{{"chaveApp", "só a chave"}}.dump(), 400, ""},
      {"conta/configuracoes.php", json{{"nomeAluno", 1}, {"emailProfessorPadrao", "a@b.c"}}.dump(), 400, ""},
      {"conta/configuracoes.php", json{{"emailRemetente", "a@b.c"}, {"chaveApp", nullptr}}.dump(), 400, ""},
      {"conta/configuracoes.php",
       json{{"nomeAluno", "Válido"},
            {"emailProfessorPadrao", "a@b.c"},
            {"emailRemetente", 5},
            {"chaveApp", "k"}}
           .dump(),
       400, ""},
      {"compartilhar/gerar.php", "{}", 400, ""},
      {"compartilhar/gerar.php", json{{"cadernoId", "nao-existe"}}.dump(), 404, "Caderno não encontrado."},
      {"compartilhar/revogar.php", json{{"token", 5}}.dump(), 400, ""},
      {"compartilhar/revogar.php", json{{"token", "nao-existe"}}.dump(), 404, "Link não encontrado."},
      {"cadernos/criar.php", json{{"nome", nulo}}.dump(), 400,
       "O campo \"nome\" não pode ter o caractere nulo (U+0000)."},
      {"paginas/criar.php", pagina_com({{"conteudo", nulo}}), 400, ""},
      {"paginas/criar.php", pagina_com({{"cadernoId", caderno + std::string(1, '\0')}}), 400, ""},
      {"paginas/excluir.php", json{{"paginaId", pagina + std::string(1, '\0') + "x"}}.dump(), 400, ""},
      {"conta/configuracoes.php", json{{"nomeAluno", nulo}, {"emailProfessorPadrao", "a@b.c"}}.dump(), 400,
       ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.caminho) + " " + caso.corpo);
    // post_texto sends the body as it stands, which lets the table carry text that is not JSON at
    // all.
    espera_erro(aluno.post_texto(caso.caminho, caso.corpo), caso.status, caso.mensagem);
  }

  struct CasoGet {
    const char* caminho;
    httplib::Params params;
    int status;
  };
  // The id with a quote and SQL in it must be looked up as plain text, match no notebook and give
  // 404. The date fails on its month, 13.
  const CasoGet casos_get[] = {
      {"paginas/listar.php", {}, 400},
      {"paginas/listar.php", {{"cadernoId", "nao-existe"}}, 404},
      {"paginas/listar.php", {{"cadernoId", "' OR 1=1 --"}}, 404},
      {"paginas/atrasadas.php", {}, 400},
      {"busca/tudo.php", {}, 400},
      {"resumo/dia.php", {{"data", "2025-13-01"}}, 400},
  };
  for (const auto& caso : casos_get) {
    SCOPED_TRACE(caso.caminho);
    espera_erro(aluno.get(caso.caminho, caso.params), caso.status);
  }

  EXPECT_EQ(aluno.get("cadernos/listar.php").corpo, antes_cadernos);
  EXPECT_EQ(aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo, antes_paginas);
  EXPECT_EQ(aluno.get("conta/configuracoes.php").corpo, antes_config);
}

TEST_F(EntradasRuins, SemTokenValidoNenhumaChamadaPassa) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Protegido");
  const std::string valido = aluno.token();
  std::string adulterado = valido;
  // Changes one character near the end and keeps the length: an 'A' becomes 'B', anything else
  // becomes 'A', so the result is sure to differ from the valid token.
  adulterado[adulterado.size() - 5] = adulterado[adulterado.size() - 5] == 'A' ? 'B' : 'A';

  // In order: no header, a scheme with no token, a token that is garbage, the valid token under
  // the wrong scheme, the valid token with no scheme, and the altered token. Two of them carry the
  // genuine token, so the scheme itself must be checked.
  const std::vector<httplib::Headers> cabecalhos = {
      {},
      {{"Authorization", "Bearer "}},
      {{"Authorization", "Bearer lixo"}},
      {{"Authorization", "Basic " + valido}},
      {{"Authorization", valido}},
      {{"Authorization", "Bearer " + adulterado}},
  };
  // Fourteen routes with six headers each make 84 requests. A new route that needs a session has
  // to be added here by hand to be covered.
  const std::vector<std::pair<std::string, std::string>> rotas = {
      {"GET", "cadernos/listar.php"},     {"POST", "cadernos/criar.php"},
      {"POST", "cadernos/excluir.php"},   {"GET", "paginas/listar.php"},
      {"POST", "paginas/concluir.php"},   {"POST", "paginas/criar.php"},
      {"POST", "paginas/excluir.php"},    {"GET", "paginas/atrasadas.php"},
      {"GET", "resumo/dia.php"},          {"GET", "busca/tudo.php"},
      {"GET", "conta/configuracoes.php"}, {"POST", "conta/configuracoes.php"},
      {"POST", "compartilhar/gerar.php"}, {"POST", "compartilhar/revogar.php"},
  };
  // One body serves the POST routes. It names a new notebook and the id of a real one, so a
  // creation or deletion that slipped through would show in the check after the loops.
  const std::string corpo = json{{"nome", "Intruso"}, {"cadernoId", caderno}}.dump();
  for (const auto& [metodo, caminho] : rotas) {
    for (const auto& cabecalho : cabecalhos) {
      // The label keeps twelve characters of the header value, enough to tell the schemes apart
      // without printing the whole token. The empty case is tested first because begin() of an
      // empty map must not be dereferenced.
      SCOPED_TRACE(metodo + " " + caminho + " " +
                   (cabecalho.empty() ? "" : cabecalho.begin()->second.substr(0, 12)));
      auto endereco = "/orvane/api/" + caminho;
      auto r =
          metodo == "GET"
              ? resposta_de(aluno.cliente().Get((endereco + "?cadernoId=" + caderno).c_str(), cabecalho))
              : resposta_de(aluno.cliente().Post(endereco.c_str(), cabecalho, corpo, "application/json"));
      // The text is the same for a missing, malformed or altered token, so the reply does not say
      // which check failed.
      espera_erro(r, 401, "Sua sessão expirou. Entre novamente.");
    }
  }
  auto cadernos = aluno.get("cadernos/listar.php").corpo["cadernos"];
  ASSERT_EQ(cadernos.size(), 1u);
  EXPECT_EQ(cadernos[0]["nome"], "Protegido");
}

TEST_F(EntradasRuins, CaminhosMetodosETamanhosErradosRespondemEmJson) {
  auto aluno = novo_aluno();
  httplib::Headers auth = {{"Authorization", "Bearer " + aluno.token()}};
  auto& cliente = aluno.cliente();

  espera_erro(resposta_de(cliente.Get("/orvane/api/cadernos/nada.php", auth)), 404,
              "Endereço não encontrado.");
  espera_erro(resposta_de(cliente.Post("/orvane/api/ocr/nada.php", auth, "{}", "application/json")), 404);
  // An X stands where the slash and the dot belong: the path has to match literally, not as a
  // pattern in which a dot fits any character.
  espera_erro(resposta_de(cliente.Get("/orvane/api/cadernosXlistarXphp", auth)), 404);
  espera_erro(resposta_de(cliente.Get("/orvane/api", auth)), 404);

  auto post_em_get =
      resposta_de(cliente.Post("/orvane/api/cadernos/listar.php", auth, "{}", "application/json"));
  // A known address with the wrong method gives 405, unlike the 404 of an unknown address above.
  espera_erro(post_em_get, 405);
  auto get_em_post = resposta_de(cliente.Get("/orvane/api/cadernos/criar.php", auth));
  espera_erro(get_em_post, 405);
  espera_erro(resposta_de(cliente.Delete("/orvane/api/cadernos/excluir.php", auth, "{}", "application/json")),
              405);
  espera_erro(resposta_de(cliente.Put("/orvane/api/conta/configuracoes.php", auth, "{}", "application/json")),
              405);

  // The photo upload sends up to 16 MiB and may bring 20 MiB; every other call carries at most
  // a page and may bring 8 MiB. Past its line a body is refused unread.
  for (const auto& [caminho, bytes] :
       {std::pair{"ocr/extrair.php", 21 << 20}, {"cadernos/criar.php", 9 << 20}}) {
    SCOPED_TRACE(caminho);
    // The body is a run of the letter 'a', which is not JSON. For cadernos/criar.php, a handler
    // that got to parse it would answer 400, so the 413 shows that size is judged first. 21 << 20
    // is 22,020,096 bytes, one MiB past the upload line.
    auto r = resposta_de(cliente.Post("/orvane/api/" + std::string(caminho), auth,
                                      std::string(static_cast<std::size_t>(bytes), 'a'), "application/json"));
    espera_erro(r, 413, "O envio é grande demais.");
  }
  // Below the line it is read whole and reaches the handler: 16 MiB of photo, which the photo
  // reader itself finds too large, and 7 MiB of a member the call does not use.
  espera_erro(aluno.post("ocr/extrair.php", {{"imagemBase64", std::string(16 << 20, 'A')}}), 413,
              "A foto é grande demais: o limite é de 10 MB e 25 milhões de pixels.");
  espera_sucesso(
      aluno.post("cadernos/criar.php", {{"nome", "Grande"}, {"anexo", std::string(7 << 20, 'n')}}));
  // The single notebook is the one just created with the large unused member: the member did not
  // stop it, and the refused requests before it added none.
  auto cadernos = aluno.get("cadernos/listar.php").corpo["cadernos"];
  ASSERT_EQ(cadernos.size(), 1u);
  EXPECT_EQ(cadernos[0]["nome"], "Grande");
}

// Every text the backend keeps or sends on has a length limit. At the limit it passes, counted
// in characters (accents take two bytes and count one) or, for the long texts, in bytes; one
// past it is refused with a message that says the limit, and nothing is stored.
TEST_F(EntradasRuins, TextosAlemDoLimiteSaoRecusadosSemGuardar) {
  auto aluno = novo_aluno();
  // Never gets a mailbox: at the limit its e-mails stop at that, before any send is tried.
  auto sem_caixa = novo_aluno();
  const auto caderno = aluno.criar_caderno("Limites");
  // Valid base requests, in which each case below fills one field with a long text. Settings need
  // two of them because profile and mailbox are saved as separate pairs.
  const json pagina = {{"cadernoId", caderno},
                       {"titulo", "T"},
                       {"tipo", "tarefa"},
                       {"dataEntrega", "2025-01-01"},
                       {"conteudo", ""}};
  const json perfil = {{"nomeAluno", "A"}, {"emailProfessorPadrao", "p@escola.test"}};
  const json caixa = {{"emailRemetente", "a@escola.test"}, {"chaveApp", ""}};
  const json email = {{"destinatario", "p@escola.test"}, {"assunto", "A"}, {"mensagem", "M"}};
  // campo is the member to fill, whether corpo already has it, like nome, or not, like materia.
  // limite counts bytes when em_bytes is true and characters otherwise.
  struct Caso {
    Aluno* quem;
    const char* caminho;
    json corpo;
    const char* campo;
    std::size_t limite;
    bool em_bytes;
    const char* mensagem;
  };
  // Adding a row changes the totals at the end of the test: each row for cadernos/criar.php stores
  // one more notebook at its limit, and each row for paginas/criar.php one more page.
  const Caso casos[] = {
      {&aluno,
       "cadernos/criar.php",
       {{"nome", "N"}},
       "nome",
       200,
       false,
       "O nome do caderno pode ter no máximo 200 caracteres."},
      {&aluno,
       "cadernos/criar.php",
       {{"nome", "N"}},
       "materia",
       200,
       false,
       "A matéria pode ter no máximo 200 caracteres."},
      {&aluno,
       "cadernos/criar.php",
       {{"nome", "N"}},
       "professor",
       200,
       false,
       "O nome do professor pode ter no máximo 200 caracteres."},
      {&aluno, "paginas/criar.php", pagina, "titulo", 300, false,
       "O título da página pode ter no máximo 300 caracteres."},
      {&aluno, "paginas/criar.php", pagina, "dataEntrega", 100, false,
       "A data de entrega pode ter no máximo 100 caracteres."},
      {&aluno, "paginas/criar.php", pagina, "conteudo", 2 << 20, true,
       "O conteúdo da página pode ter no máximo 2 MB de texto."},
      {&aluno, "conta/configuracoes.php", perfil, "nomeAluno", 200, false,
       "Seu nome pode ter no máximo 200 caracteres."},
      {&aluno, "conta/configuracoes.php", perfil, "emailProfessorPadrao", 254, false,
       "O e-mail do professor pode ter no máximo 254 caracteres."},
      {&aluno, "conta/configuracoes.php", caixa, "emailRemetente", 254, false,
       "O e-mail de envio pode ter no máximo 254 caracteres."},
      {&aluno, "conta/configuracoes.php", caixa, "chaveApp", 100, false,
       "A chave de app pode ter no máximo 100 caracteres."},
      {&sem_caixa, "email/enviar.php", email, "destinatario", 254, false,
       "O endereço do destinatário pode ter no máximo 254 caracteres."},
      {&sem_caixa, "email/enviar.php", email, "assunto", 300, false,
       "O assunto pode ter no máximo 300 caracteres."},
      {&sem_caixa, "email/enviar.php", email, "mensagem", 1 << 20, true,
       "A mensagem pode ter no máximo 1 MB de texto."},
      {&sem_caixa,
       "email/testar.php",
       {{"destinatario", "p@escola.test"}},
       "destinatario",
       254,
       false,
       "O endereço do destinatário pode ter no máximo 254 caracteres."},
  };
  const auto com_texto = [](const Caso& caso, std::size_t tamanho) {
    json corpo = caso.corpo;
    std::string texto;
    // A limit in characters is tested with "ç", two bytes in UTF-8: 200 of them take 400 bytes and
    // must pass, so a server that counted bytes would fail. A limit in bytes uses "a", one byte
    // each, so length and size agree.
    for (std::size_t i = 0; i < tamanho; ++i) texto += caso.em_bytes ? "a" : "ç";
    corpo[caso.campo] = texto;
    return corpo;
  };
  // Joins the three listings into one string, so a single comparison covers everything this
  // student could have stored.
  const auto estado = [&] {
    return aluno.get("cadernos/listar.php").corpo.dump() +
           aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo.dump() +
           aluno.get("conta/configuracoes.php").corpo.dump();
  };
  const auto antes = estado();
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.caminho) + " " + caso.campo + " past the limit");
    // Rows for sem_caixa expect the length message here although that student has no mailbox, so
    // length must be checked before the mailbox. The whole refusal pass runs before the accepting
    // one, which keeps the state comparison between them free of legitimate changes.
    espera_erro(caso.quem->post(caso.caminho, com_texto(caso, caso.limite + 1)), 400, caso.mensagem);
  }
  EXPECT_EQ(estado(), antes);
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.caminho) + " " + caso.campo + " at the limit");
    auto r = caso.quem->post(caso.caminho, com_texto(caso, caso.limite));
    // The mailbox message proves that the text got through the length check. It also comes ahead
    // of any complaint about the address, though 254 times "ç" is not one. The other student's
    // rows are stored, so they must succeed.
    if (caso.quem == &sem_caixa)
      EXPECT_EQ(r.corpo.value("erro", ""),
                std::string("Antes de enviar, configure seu e-mail e a chave de app na tela "
                            "Configurações (botão \"Config.\" na Mochila)."));
    else
      espera_sucesso(r);
  }
  // "Limites" plus the three notebooks from the accepted rows for nome, materia and professor.
  EXPECT_EQ(aluno.get("cadernos/listar.php").corpo["cadernos"].size(), 4u);
  // One page each from the accepted rows for titulo, dataEntrega and conteudo. The due date is
  // among them though it is a hundred times "ç": it is kept as free text.
  EXPECT_EQ(aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo["paginas"].size(), 3u);
}

}  // namespace
}  // namespace lumaris::teste
