// A student reaches only their own notebooks, pages, links and settings: another student's
// identifiers get the same answer as identifiers that do not exist, and change nothing.
#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

class Autorizacao : public TesteComServidor {};

// Ana's data is built and snapshotted first, then Beto sends each request twice, once with her
// identifier and once with an unknown one. Ana's lists are read again at the end, so a refused
// call that still wrote something fails the test.
TEST_F(Autorizacao, IdentificadoresDeOutroAlunoValemComoDesconhecidos) {
  auto ana = novo_aluno("Ana");
  auto caderno = ana.criar_caderno("Diário secreto", "Segredos", "Prof. X");
  // The past due date and the word "secreto" matter later: Beto's day summary asks for 2020-01-01
  // and his search for "secreto", so a leak of this page would fill lists that must be empty.
  auto tarefa = ana.criar_pagina(caderno, "Plano secreto", "tarefa", "2020-01-01", "conteúdo secreto");
  auto link = ana.post("compartilhar/gerar.php", {{"cadernoId", caderno}});
  espera_sucesso(link);
  const std::string token = link.corpo["token"];
  espera_sucesso(
      ana.post("conta/configuracoes.php", {{"nomeAluno", "Ana"}, {"emailProfessorPadrao", "x@y.z"}}));
  // Taken after the link and settings exist, since the whole bodies are compared again at the end.
  auto antes_cadernos = ana.get("cadernos/listar.php").corpo;
  auto antes_paginas = ana.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo;
  auto antes_config = ana.get("conta/configuracoes.php").corpo;

  auto beto = novo_aluno("Beto");
  // Beto has data of his own, so that "empty" is not just an empty account.
  auto do_beto = beto.criar_caderno("Meu caderno");

  // Both bodies of a case differ only in the identifier, so a difference between the answers can
  // come from nothing else.
  struct Caso {
    const char* metodo;
    const char* caminho;
    json alheio;       // with Ana's identifier
    json inexistente;  // with one that exists nowhere
  };
  const Caso casos[] = {
      {"GET", "paginas/listar.php", {{"cadernoId", caderno}}, {{"cadernoId", "nao-existe"}}},
      {"GET", "paginas/atrasadas.php", {{"cadernoId", caderno}}, {{"cadernoId", "nao-existe"}}},
      {"POST", "cadernos/excluir.php", {{"cadernoId", caderno}}, {{"cadernoId", "nao-existe"}}},
      {"POST",
       "paginas/criar.php",
       {{"cadernoId", caderno},
        {"titulo", "Invasão"},
        {"conteudo", ""},
        {"tipo", "nota"},
        {"dataEntrega", ""}},
       {{"cadernoId", "nao-existe"},
        {"titulo", "Invasão"},
        {"conteudo", ""},
        {"tipo", "nota"},
        {"dataEntrega", ""}}},
      {"POST",
       "paginas/concluir.php",
       {{"paginaId", tarefa}, {"concluida", true}},
       {{"paginaId", "nao-existe"}, {"concluida", true}}},
      {"POST", "paginas/excluir.php", {{"paginaId", tarefa}}, {{"paginaId", "nao-existe"}}},
      {"POST", "compartilhar/gerar.php", {{"cadernoId", caderno}}, {{"cadernoId", "nao-existe"}}},
      {"POST", "compartilhar/revogar.php", {{"token", token}}, {{"token", "nao-existe"}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caminho);
    // Sends as Beto. Query parameters are text, and get<std::string>() throws on other JSON types,
    // so a GET case may hold only strings; the boolean "concluida" goes through POST.
    auto chamar = [&](const json& dados) {
      if (std::string(caso.metodo) == "POST") return beto.post(caso.caminho, dados);
      httplib::Params params;
      for (const auto& [nome, valor] : dados.items()) params.emplace(nome, valor.get<std::string>());
      return beto.get(caso.caminho, params);
    };
    auto alheio = chamar(caso.alheio);
    auto inexistente = chamar(caso.inexistente);
    espera_erro(alheio, 404);
    // Comparing the bodies as well as the status catches an error message that would reveal the
    // identifier exists.
    EXPECT_EQ(alheio.status, inexistente.status);
    EXPECT_EQ(alheio.corpo, inexistente.corpo);
  }

  // Calls without identifiers show Beto only his own data.
  auto cadernos_beto = beto.get("cadernos/listar.php").corpo["cadernos"];
  // Must stop here on a wrong size, because the next line indexes element 0.
  ASSERT_EQ(cadernos_beto.size(), 1u);
  EXPECT_EQ(cadernos_beto[0]["id"], do_beto);
  auto busca = beto.get("busca/tudo.php", {{"termo", "secreto"}});
  espera_sucesso(busca);
  EXPECT_EQ(busca.corpo["cadernos"], json::array());
  EXPECT_EQ(busca.corpo["paginas"], json::array());
  EXPECT_EQ(beto.get("resumo/dia.php", {{"data", "2020-01-01"}}).corpo["tarefas"], json::array());
  auto config_beto = beto.get("conta/configuracoes.php").corpo["configuracoes"];
  EXPECT_EQ(config_beto["nomeAluno"], "Beto");
  EXPECT_EQ(config_beto["emailProfessorPadrao"], "");
  // These writes come after Beto's defaults are checked and before Ana's settings are compared, so
  // a save landing on her settings would show.
  espera_sucesso(
      beto.post("conta/configuracoes.php", {{"nomeAluno", "Beto B."}, {"emailProfessorPadrao", "b@b.b"}}));
  espera_sucesso(
      beto.post("conta/configuracoes.php", {{"emailRemetente", "beto@gmail.com"}, {"chaveApp", "k"}}));

  // And nothing of Ana's moved.
  EXPECT_EQ(ana.get("cadernos/listar.php").corpo, antes_cadernos);
  EXPECT_EQ(ana.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo, antes_paginas);
  EXPECT_EQ(ana.get("conta/configuracoes.php").corpo, antes_config);
  auto pagina = ana.cliente().Get(("/c/" + token).c_str());
  // The result is empty when the request gets no response, and reading its status would then be
  // invalid.
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->status, 200);
  // Shows that the term does match for its owner, so Beto's empty search above means something.
  EXPECT_EQ(ana.get("busca/tudo.php", {{"termo", "secreto"}}).corpo["cadernos"].size(), 1u);
}

}  // namespace
}  // namespace lumaris::teste
