// The answers the client reads: records, counts, order, and what each call changes.
#include <atomic>
#include <ctime>
#include <set>
#include <thread>

#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

// Shifts the current time by whole days of 86400 s and formats it as a local date, so -1 gives
// yesterday and 0 today in the time zone of the test process.
std::string data_mais_dias(int dias) {
  std::time_t agora = std::time(nullptr) + static_cast<std::time_t>(dias) * 86400;
  std::tm local{};
  localtime_r(&agora, &local);
  // YYYY-MM-DD takes 10 characters and the terminator, so 16 bytes are enough.
  char texto[16];
  std::strftime(texto, sizeof texto, "%Y-%m-%d", &local);
  return texto;
}

// Collects one text field from each record in list order, so that a single comparison checks
// membership, count and order together. A record without the field yields "?", which shows up as a
// mismatch, but a value that isn't text throws.
std::vector<std::string> campo(const json& lista, const std::string& nome) {
  std::vector<std::string> valores;
  for (const auto& item : lista) valores.push_back(item.value(nome, "?"));
  return valores;
}

class Contrato : public TesteComServidor {};

TEST_F(Contrato, CadernosSaemNaOrdemDeCriacaoComContagensCalculadas) {
  auto aluno = novo_aluno();
  auto vazio = aluno.get("cadernos/listar.php");
  espera_sucesso(vazio);
  // A new account gets an empty array, not null or a missing field, so the client can loop over it
  // without a special case.
  EXPECT_EQ(vazio.corpo["cadernos"], json::array());

  // The spaces around the name and subject are there to be trimmed; the expected record below has
  // "História" and "Humanas".
  auto historia = aluno.criar_caderno("  História  ", " Humanas ", "Ana");
  auto geografia = aluno.criar_caderno("Geografia");
  auto artes = aluno.criar_caderno("Artes", "", "Rui");
  aluno.criar_pagina(historia, "Resumo", "nota");
  auto tarefa1 = aluno.criar_pagina(historia, "Exercícios", "tarefa", "2025-03-05");
  aluno.criar_pagina(historia, "Trabalho", "tarefa", "2025-03-06");
  aluno.criar_pagina(artes, "Desenho", "tarefa");
  espera_sucesso(aluno.post("paginas/concluir.php", {{"paginaId", tarefa1}, {"concluida", true}}));

  auto lista = aluno.get("cadernos/listar.php");
  espera_sucesso(lista);
  auto cadernos = lista.corpo["cadernos"];
  // Stops the test here if the count is wrong, because the checks below index the array by
  // position.
  ASSERT_EQ(cadernos.size(), 3u);
  // Comparing the whole object also fails on an extra field. The notebook has one note and two
  // tasks, one of them done: 3 pages in all and 2 - 1 = 1 pending.
  EXPECT_EQ(cadernos[0], (json{{"id", historia},
                               {"nome", "História"},
                               {"materia", "Humanas"},
                               {"professor", "Ana"},
                               {"totalPaginas", 3},
                               {"tarefasPendentes", 1}}));
  // Subject and teacher were never sent for this one; they come back as empty strings, and the
  // counts as 0.
  EXPECT_EQ(cadernos[1], (json{{"id", geografia},
                               {"nome", "Geografia"},
                               {"materia", ""},
                               {"professor", ""},
                               {"totalPaginas", 0},
                               {"tarefasPendentes", 0}}));
  EXPECT_EQ(cadernos[2]["totalPaginas"], 1);
  EXPECT_EQ(cadernos[2]["tarefasPendentes"], 1);
}

TEST_F(Contrato, IdentificadoresSaoOpacosEAleatorios) {
  auto aluno = novo_aluno();
  std::set<std::string> vistos;
  auto caderno = aluno.criar_caderno("Química");
  vistos.insert(caderno);
  // Pages and notebooks go into the same set, so an ID shared between the two kinds would be
  // caught as well.
  for (int i = 0; i < 10; ++i) vistos.insert(aluno.criar_pagina(caderno, "Página " + std::to_string(i)));
  vistos.insert(aluno.criar_caderno("Física"));
  // One notebook, ten pages and a second notebook make 12; a repeated ID would leave the set
  // smaller.
  EXPECT_EQ(vistos.size(), 12u);
  for (const auto& id : vistos) {
    // At least 96 random bits, and nothing that counts up.
    EXPECT_GE(id.size(), 16u) << id;
    // An ID made only of digits gives npos here and fails, which catches a counter padded to the
    // required length.
    EXPECT_NE(id.find_first_not_of("0123456789"), std::string::npos) << id;
  }
}

TEST_F(Contrato, PaginasGuardamOQueFoiEnviado) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Português");
  // Posted directly because this note carries a due date, which the server must drop, and a title
  // with spaces around it, which must be trimmed. The line break, dash and accents in the content
  // must survive unchanged.
  auto nota = aluno.post("paginas/criar.php", {{"cadernoId", caderno},
                                               {"titulo", " Crase "},
                                               {"conteudo", "Linha 1\nLinha 2 — ação"},
                                               {"tipo", "nota"},
                                               {"dataEntrega", "2025-03-05"}});
  espera_sucesso(nota);
  auto tarefa = aluno.criar_pagina(caderno, "Redação", "tarefa", "sexta que vem", "tema livre");

  auto lista = aluno.get("paginas/listar.php", {{"cadernoId", caderno}});
  espera_sucesso(lista);
  auto paginas = lista.corpo["paginas"];
  ASSERT_EQ(paginas.size(), 2u);
  // A note is never due, whatever came with it; a task keeps its date as typed.
  EXPECT_EQ(paginas[0], (json{{"id", nota.corpo["pagina"]["id"]},
                              {"titulo", "Crase"},
                              {"tipo", "nota"},
                              {"concluida", false},
                              {"dataEntrega", ""},
                              {"conteudo", "Linha 1\nLinha 2 — ação"},
                              {"cadernoId", caderno}}));
  EXPECT_EQ(paginas[1]["id"], tarefa);
  EXPECT_EQ(paginas[1]["dataEntrega"], "sexta que vem");
  // The client needs a real JSON boolean here, not the 0 or 1 a database column might give.
  EXPECT_TRUE(paginas[1]["concluida"].is_boolean());
}

TEST_F(Contrato, ConcluirEExcluirPaginaMudamSoAPagina) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Inglês");
  auto tarefa = aluno.criar_pagina(caderno, "Verbos", "tarefa", "2025-04-01");
  auto outra = aluno.criar_pagina(caderno, "Vocabulário", "tarefa");

  // Goes through both directions, so that completing can be undone and repeated. The list is read
  // again each round, and the positions must hold: a change of state may not reorder the pages or
  // touch the second one.
  for (bool estado : {true, false, true}) {
    espera_sucesso(aluno.post("paginas/concluir.php", {{"paginaId", tarefa}, {"concluida", estado}}));
    auto paginas = aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo["paginas"];
    EXPECT_EQ(paginas[0]["concluida"], estado);
    EXPECT_EQ(paginas[1]["concluida"], false);
  }

  espera_sucesso(aluno.post("paginas/excluir.php", {{"paginaId", tarefa}}));
  auto paginas = aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo["paginas"];
  EXPECT_EQ(campo(paginas, "id"), std::vector<std::string>{outra});
  // Deleting the same page again is reported as not found rather than passed over as a success.
  espera_erro(aluno.post("paginas/excluir.php", {{"paginaId", tarefa}}), 404, "Página não encontrada.");
  auto cadernos = aluno.get("cadernos/listar.php").corpo["cadernos"];
  EXPECT_EQ(cadernos[0]["totalPaginas"], 1);
}

TEST_F(Contrato, ExcluirCadernoLevaPaginasELinks) {
  auto aluno = novo_aluno();
  auto fica = aluno.criar_caderno("Biologia");
  auto sai = aluno.criar_caderno("Sociologia");
  aluno.criar_pagina(fica, "Célula");
  // Due today, so that the day summary below would show this task if the deletion left it behind.
  aluno.criar_pagina(sai, "Durkheim", "tarefa", data_mais_dias(0));
  auto link = aluno.post("compartilhar/gerar.php", {{"cadernoId", sai}});
  espera_sucesso(link);

  espera_sucesso(aluno.post("cadernos/excluir.php", {{"cadernoId", sai}}));
  EXPECT_EQ(campo(aluno.get("cadernos/listar.php").corpo["cadernos"], "id"), std::vector<std::string>{fica});
  // From here on, each place that could still show the deleted notebook is asked in turn: its page
  // list, a second deletion, the search, the day summary and the public link.
  espera_erro(aluno.get("paginas/listar.php", {{"cadernoId", sai}}), 404, "Caderno não encontrado.");
  espera_erro(aluno.post("cadernos/excluir.php", {{"cadernoId", sai}}), 404, "Caderno não encontrado.");
  EXPECT_EQ(aluno.get("busca/tudo.php", {{"termo", "durkheim"}}).corpo["paginas"], json::array());
  EXPECT_EQ(aluno.get("resumo/dia.php", {{"data", data_mais_dias(0)}}).corpo["tarefas"], json::array());
  auto pagina = aluno.cliente().Get(("/c/" + link.corpo["token"].get<std::string>()).c_str());
  // The result is empty when the connection itself fails, so it is checked before the status is
  // read through it.
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->status, 404);
  // The other notebook keeps its page, so the deletion didn't reach beyond its own notebook.
  EXPECT_EQ(aluno.get("paginas/listar.php", {{"cadernoId", fica}}).corpo["paginas"].size(), 1u);
}

TEST_F(Contrato, AtrasadasSaoTarefasPendentesComDataValidaAntesDeHoje) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("História");
  auto ontem = aluno.criar_pagina(caderno, "Ontem", "tarefa", data_mais_dias(-1));
  // 2020 is a leap year, so February 29 is a valid date and counts as overdue.
  auto antiga = aluno.criar_pagina(caderno, "Antiga", "tarefa", "2020-02-29");
  aluno.criar_pagina(caderno, "Hoje", "tarefa", data_mais_dias(0));
  aluno.criar_pagina(caderno, "Amanhã", "tarefa", data_mais_dias(1));
  // As plain text, 2020-13-01 and 2021-02-30 both sort before today, so comparing strings alone
  // would list them. They must be left out because no such day exists.
  aluno.criar_pagina(caderno, "Mês 13", "tarefa", "2020-13-01");
  aluno.criar_pagina(caderno, "Dia 30 de fevereiro", "tarefa", "2021-02-30");
  aluno.criar_pagina(caderno, "Texto", "tarefa", "semana passada");
  aluno.criar_pagina(caderno, "Sem data", "tarefa");
  // Notes are never overdue, and neither is a completed task, however old the date sent with them.
  aluno.criar_pagina(caderno, "Nota antiga", "nota", "2020-01-01");
  auto feita = aluno.criar_pagina(caderno, "Feita", "tarefa", "2020-01-01");
  espera_sucesso(aluno.post("paginas/concluir.php", {{"paginaId", feita}, {"concluida", true}}));

  auto r = aluno.get("paginas/atrasadas.php", {{"cadernoId", caderno}});
  espera_sucesso(r);
  // The order is that of creation, not of the due date: yesterday's task comes before the one from
  // 2020 because it was made first.
  EXPECT_EQ(campo(r.corpo["tarefas"], "id"), (std::vector<std::string>{ontem, antiga}));
  EXPECT_EQ(r.corpo["tarefas"][0]["titulo"], "Ontem");
  EXPECT_EQ(r.corpo["tarefas"][0]["dataEntrega"], data_mais_dias(-1));
  // An unknown notebook is an error, so the client can tell it from a notebook with nothing
  // overdue.
  espera_erro(aluno.get("paginas/atrasadas.php", {{"cadernoId", "nao-existe"}}), 404,
              "Caderno não encontrado.");
}

TEST_F(Contrato, ResumoDoDiaJuntaTarefasPendentesDeTodosOsCadernos) {
  auto aluno = novo_aluno();
  auto mat = aluno.criar_caderno("Matemática");
  auto fis = aluno.criar_caderno("Física");
  aluno.criar_pagina(mat, "Lista 3", "tarefa", "2025-03-05");
  aluno.criar_pagina(fis, "Relatório", "tarefa", "2025-03-05");
  aluno.criar_pagina(fis, "Outro dia", "tarefa", "2025-03-06");
  aluno.criar_pagina(mat, "Nota do dia", "nota", "2025-03-05");
  // A completed task leaves the summary even on its own due date. With the note and the task for
  // the 6th also left out, two of the five pages remain.
  auto feita = aluno.criar_pagina(mat, "Feita", "tarefa", "2025-03-05");
  espera_sucesso(aluno.post("paginas/concluir.php", {{"paginaId", feita}, {"concluida", true}}));

  auto r = aluno.get("resumo/dia.php", {{"data", "2025-03-05"}});
  espera_sucesso(r);
  auto tarefas = r.corpo["tarefas"];
  EXPECT_EQ(campo(tarefas, "titulo"), (std::vector<std::string>{"Lista 3", "Relatório"}));
  // Tasks here come from several notebooks, so each record has to carry the name and ID of its
  // own.
  EXPECT_EQ(campo(tarefas, "nomeCaderno"), (std::vector<std::string>{"Matemática", "Física"}));
  EXPECT_EQ(campo(tarefas, "cadernoId"), (std::vector<std::string>{mat, fis}));
  EXPECT_EQ(aluno.get("resumo/dia.php", {{"data", "2025-03-07"}}).corpo["tarefas"], json::array());

  // The format is strict: a day that doesn't exist, missing zero padding, another field order, a
  // trailing character, an empty value and a word are all refused, rather than answered with an
  // empty list.
  for (const char* data : {"2025-02-30", "2025-3-5", "05/03/2025", "2025-03-05x", "", "hoje"}) {
    SCOPED_TRACE(data);
    espera_erro(aluno.get("resumo/dia.php", {{"data", data}}), 400,
                "Data inválida. Use o formato AAAA-MM-DD.");
  }
  espera_erro(aluno.get("resumo/dia.php"), 400);
}

TEST_F(Contrato, ConfiguracoesComecamDoNomeDaContaESalvamCadaFormaSozinha) {
  auto aluno = novo_aluno("Joana Silva");
  auto inicio = aluno.get("conta/configuracoes.php");
  espera_sucesso(inicio);
  EXPECT_EQ(inicio.corpo["configuracoes"], (json{{"nomeAluno", "Joana Silva"},
                                                 {"emailProfessorPadrao", ""},
                                                 {"emailRemetente", ""},
                                                 {"temChaveApp", false}}));

  // The settings page has separate forms, and each sends only its own fields. A field that isn't
  // sent must keep its value, so the name is still "Joana Silva" after this call.
  espera_sucesso(aluno.post("conta/configuracoes.php",
                            {{"emailRemetente", "joana@gmail.com"}, {"chaveApp", "abcd efgh ijkl mnop"}}));
  auto depois_email = aluno.get("conta/configuracoes.php").corpo["configuracoes"];
  EXPECT_EQ(depois_email["nomeAluno"], "Joana Silva");
  EXPECT_EQ(depois_email["emailRemetente"], "joana@gmail.com");
  EXPECT_EQ(depois_email["temChaveApp"], true);

  espera_sucesso(aluno.post("conta/configuracoes.php",
                            {{"nomeAluno", "Joana S."}, {"emailProfessorPadrao", "prof@escola.test"}}));
  // An empty key keeps the stored one.
  espera_sucesso(
      aluno.post("conta/configuracoes.php", {{"emailRemetente", "joana2@gmail.com"}, {"chaveApp", ""}}));
  auto final = aluno.get("conta/configuracoes.php");
  // The name and teacher address come from the second save and the sender from the third, while
  // the key from the first save is still reported as present.
  EXPECT_EQ(final.corpo["configuracoes"], (json{{"nomeAluno", "Joana S."},
                                                {"emailProfessorPadrao", "prof@escola.test"},
                                                {"emailRemetente", "joana2@gmail.com"},
                                                {"temChaveApp", true}}));
  // The client learns only whether a key is stored; no part of the key itself may appear in the
  // raw answer, so the text is searched for its first group.
  EXPECT_EQ(final.texto.find("abcd"), std::string::npos);

  auto sem_nome = novo_aluno();
  // With no name given at sign-up, the setting starts as an empty string rather than null.
  EXPECT_EQ(sem_nome.get("conta/configuracoes.php").corpo["configuracoes"]["nomeAluno"], "");
}

// Requests arrive on many threads at once; writes queue, reads go on, nothing is lost or refused.
TEST_F(Contrato, PedidosSimultaneosNaoSePerdem) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Concorrido");
  constexpr int kThreads = 8;
  constexpr int kPorThread = 10;
  // The threads only count their failures here, and the check is made once on the main thread
  // after they have all finished.
  std::atomic<int> falhas{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      // Each thread works with its own copy of the signed-in student, so the requests really do
      // run side by side on the same account.
      Aluno mesmo = aluno.copia();
      for (int i = 0; i < kPorThread; ++i) {
        auto titulo = "T" + std::to_string(t) + "-" + std::to_string(i);
        auto criado =
            mesmo.post("paginas/criar.php", {{"cadernoId", caderno}, {"titulo", titulo}, {"tipo", "tarefa"}});
        // Each write is followed by a read, so reads are under way while other threads are
        // writing, and both must answer 200.
        auto lido = mesmo.get("cadernos/listar.php");
        if (criado.status != 200 || lido.status != 200) ++falhas;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(falhas, 0);
  auto cadernos = aluno.get("cadernos/listar.php").corpo["cadernos"];
  // 8 threads with 10 pages each make 80. Every page is an open task, so the pending count must
  // reach 80 too.
  EXPECT_EQ(cadernos[0]["totalPaginas"], kThreads * kPorThread);
  EXPECT_EQ(cadernos[0]["tarefasPendentes"], kThreads * kPorThread);
  // The titles run from T0-0 to T7-9 without repeats. With 80 pages counted above, 80 distinct
  // titles show that no write was lost, stored twice or mixed up with another.
  std::set<std::string> titulos;
  auto paginas = aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo["paginas"];
  for (const auto& pagina : paginas) titulos.insert(pagina["titulo"].get<std::string>());
  EXPECT_EQ(titulos.size(), static_cast<std::size_t>(kThreads * kPorThread));
}

}  // namespace
}  // namespace lumaris::teste
