// The texts the screens derive from records, checked without a display.
#include <gtest/gtest.h>

#include "instante_local.h"
#include "screens/regras_texto.h"

namespace lumaris::regras {
namespace {

// Turns a record kept as JSON text into the Json value the rules take. Tables that store records
// as text use the same literal as input and as trace label, so a failing row names itself.
Json j(const char* texto) { return Json::parse(texto); }

// The title adds " — " and the subject only when the subject has text, so a record with just a
// subject starts with the separator. The subtitle starts with the page count, then adds teacher
// and pending tasks when there is something to say: -3 pending counts as none. A null field reads
// like a missing one, and 12.0 pages prints as 12.
TEST(RegrasTexto, TituloESubtituloDoCaderno) {
  struct Caso {
    const char* registro;
    const char* titulo;
    const char* subtitulo;
  } casos[] = {
      {R"({"nome":"História","materia":"Humanas","professor":"Ana","totalPaginas":3,"tarefasPendentes":2})",
       "História — Humanas", "3 página(s) · Prof. Ana · 2 tarefa(s) pendente(s)"},
      {R"({"nome":"História","materia":"","professor":"","totalPaginas":1,"tarefasPendentes":0})", "História",
       "1 página(s)"},
      {R"({"nome":"Geografia","professor":"Rui","tarefasPendentes":1})", "Geografia",
       "0 página(s) · Prof. Rui · 1 tarefa(s) pendente(s)"},
      {R"({"nome":"Artes","totalPaginas":1,"tarefasPendentes":-3})", "Artes", "1 página(s)"},
      {R"({"nome":"Artes","materia":null,"professor":null,"totalPaginas":null})", "Artes", "0 página(s)"},
      {R"({"nome":"Física","totalPaginas":12.0,"tarefasPendentes":1})", "Física",
       "12 página(s) · 1 tarefa(s) pendente(s)"},
      {R"({"materia":"Exatas"})", " — Exatas", "0 página(s)"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.registro);
    EXPECT_EQ(titulo_caderno(j(caso.registro)), caso.titulo);
    EXPECT_EQ(subtitulo_caderno(j(caso.registro)), caso.subtitulo);
  }
}

// The type must match "tarefa" exactly, capitals and trailing spaces included. Completion follows
// truthiness: false, zero, null, a missing key and empty text, arrays or objects mean not done,
// while the text "0" and the array [0] are non-empty and so mean done.
TEST(RegrasTexto, TarefaEConclusao) {
  struct Caso {
    const char* registro;
    bool tarefa;
    bool concluida;
  } casos[] = {
      {R"({"tipo":"tarefa"})", true, false},
      {R"({"tipo":"tarefa","concluida":false})", true, false},
      {R"({"tipo":"tarefa","concluida":0})", true, false},
      {R"({"tipo":"tarefa","concluida":0.0})", true, false},
      {R"({"tipo":"tarefa","concluida":""})", true, false},
      {R"({"tipo":"tarefa","concluida":[]})", true, false},
      {R"({"tipo":"tarefa","concluida":{}})", true, false},
      {R"({"tipo":"tarefa","concluida":null})", true, false},
      {R"({"tipo":"tarefa","concluida":true})", true, true},
      {R"({"tipo":"tarefa","concluida":1})", true, true},
      {R"({"tipo":"tarefa","concluida":"0"})", true, true},
      {R"({"tipo":"tarefa","concluida":[0]})", true, true},
      {R"({"tipo":"tarefa","concluida":{"a":0}})", true, true},
      {R"({"tipo":"Tarefa"})", false, false},
      {R"({"tipo":"tarefa "})", false, false},
      {R"({"tipo":"nota"})", false, false},
      {R"({"tipo":""})", false, false},
      {R"({"tipo":null})", false, false},
      {R"({})", false, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.registro);
    EXPECT_EQ(eh_tarefa(j(caso.registro)), caso.tarefa);
    EXPECT_EQ(esta_concluida(j(caso.registro)), caso.concluida);
  }
}

// The due part depends on dataEntrega having text, not on the type, so a note can show one, and
// the value is copied without being parsed as a date ("amanhã" stays). Only missing, null or empty
// content gets the placeholder; surrounding spaces and line breaks are kept.
TEST(RegrasTexto, TextosDaPagina) {
  struct Caso {
    const char* registro;
    const char* subtitulo;
    // The screen tests look up a page's content field by this exact string, so a change of wording
    // or punctuation here breaks those lookups too.
    const char* nome_acessivel;
    const char* conteudo;
  } casos[] = {
      {R"({"tipo":"tarefa","titulo":"Prova","dataEntrega":"2026-03-10","conteudo":"cap. 2"})",
       "Tarefa · entrega 2026-03-10", "Tarefa: Prova, entrega 2026-03-10. Conteúdo", "cap. 2"},
      {R"({"tipo":"nota","titulo":"Resumo","dataEntrega":"","conteudo":""})", "Nota",
       "Nota: Resumo. Conteúdo", "(sem conteúdo)"},
      {R"({"tipo":"nota","titulo":"Resumo","dataEntrega":"amanhã"})", "Nota · entrega amanhã",
       "Nota: Resumo, entrega amanhã. Conteúdo", "(sem conteúdo)"},
      {R"({"tipo":"tarefa","conteudo":null})", "Tarefa", "Tarefa: . Conteúdo", "(sem conteúdo)"},
      {R"({"titulo":"  espaços  ","conteudo":"\n\nlinhas  "})", "Nota", "Nota:   espaços  . Conteúdo",
       "\n\nlinhas  "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.registro);
    EXPECT_EQ(subtitulo_pagina(j(caso.registro)), caso.subtitulo);
    EXPECT_EQ(nome_acessivel_conteudo(j(caso.registro)), caso.nome_acessivel);
    EXPECT_EQ(conteudo_exibido(j(caso.registro)), caso.conteudo);
  }
  // The title goes between the quotes unchanged, and the notebook screen's tests find a task's
  // check box by this label. A missing title leaves the quotes empty instead of bringing in a
  // placeholder.
  EXPECT_EQ(rotulo_concluir(j(R"({"titulo":"Lista 3"})")), "Marcar \"Lista 3\" como concluída");
  EXPECT_EQ(rotulo_concluir(j(R"({})")), "Marcar \"\" como concluída");
}

// The notebook question takes the bare name, while the page question takes the whole record and
// reads titulo from it. Either way an absent name still gives a complete sentence, with empty
// quotes.
TEST(RegrasTexto, PerguntasDeExclusao) {
  EXPECT_EQ(pergunta_excluir_caderno("Química"),
            "Isso vai apagar \"Química\" e todas as páginas dentro dele. Não dá pra desfazer. Continuar?");
  EXPECT_EQ(pergunta_excluir_caderno(""),
            "Isso vai apagar \"\" e todas as páginas dentro dele. Não dá pra desfazer. Continuar?");
  EXPECT_EQ(pergunta_excluir_pagina(j(R"({"titulo":"Prova"})")),
            "Tem certeza que quer excluir \"Prova\"? Não dá pra desfazer.");
  EXPECT_EQ(pergunta_excluir_pagina(j(R"({"id":"p1"})")),
            "Tem certeza que quer excluir \"\"? Não dá pra desfazer.");
}

// The order of the checks decides the message: empty fields first, then password length, then the
// name. With "12345", criar true and no name, two rules fail and the password one is reported. The
// password is not trimmed, so six spaces pass. Five accented letters take ten bytes, which a count
// of bytes would accept.
TEST(RegrasTexto, ValidacaoDoAcesso) {
  struct Caso {
    const char* email;
    const char* senha;
    // When false, the name is not checked: the same email and password that ask for a name with
    // true pass here with an empty one.
    bool criar;
    const char* nome;
    // Empty means the input is accepted.
    const char* mensagem;
  } casos[] = {
      {"", "segredo", false, "", "Preencha email e senha."},
      {"a@b.c", "", false, "", "Preencha email e senha."},
      {"", "", true, "", "Preencha email e senha."},
      {"a@b.c", "12345", false, "", "A senha precisa ter pelo menos 6 caracteres."},
      {"a@b.c", "12345", true, "", "A senha precisa ter pelo menos 6 caracteres."},
      {"a@b.c", "123456", false, "", ""},
      {"a@b.c", "      ", false, "", ""},
      {"a@b.c", "123456", true, "", "Digite seu nome."},
      {"a@b.c", "123456", true, "Ana", ""},
      // Six characters in eleven bytes pass; five accented ones do not.
      {"a@b.c", "çãõéíú", false, "", ""},
      {"a@b.c", "çãõéí", false, "", "A senha precisa ter pelo menos 6 caracteres."},
  };
  for (const auto& caso : casos) {
    // The first operand has to be a std::string, because two const char* values cannot be joined
    // with +.
    SCOPED_TRACE(std::string(caso.email) + " / " + caso.senha);
    EXPECT_EQ(validar_acesso(caso.email, caso.senha, caso.criar, caso.nome), caso.mensagem);
  }
}

// These readers accept whatever the backend sends: a wrong type or shape reads as an absent value,
// so the screens need no checks of their own before calling them.
TEST(RegrasTexto, LeituraDeRegistros) {
  EXPECT_EQ(aparar("  \t Ana Souza \n"), "Ana Souza");
  EXPECT_EQ(aparar(" \t\n "), "");
  // An identifier keeps the backend's own type: it goes back in bodies as it came.
  EXPECT_EQ(identificador(j(R"({"id":"c-1"})")).json(), Json("c-1"));
  EXPECT_EQ(identificador(j(R"({"id":42})")).json(), Json(42));
  // Equality takes the type into account: the number 42 and the text "42" are different
  // identifiers, even though texto() gives "42" for the number.
  EXPECT_NE(identificador(j(R"({"id":42})")), Identificador("42"));
  EXPECT_EQ(identificador(j(R"({"id":42})")).texto(), "42");  // a query parameter is text anyway
  // Besides missing, null and empty ids, a boolean or an array is refused as well, and so is a
  // record that is itself an array.
  for (const char* sem_id :
       {R"({})", R"({"id":""})", R"({"id":null})", R"({"id":true})", R"({"id":[1]})", "[1]"}) {
    SCOPED_TRACE(sem_id);
    EXPECT_TRUE(identificador(j(sem_id)).vazio());
    EXPECT_EQ(identificador(j(sem_id)).texto(), "");
  }
  EXPECT_EQ(texto_de(j("[1]"), "id"), "");

  EXPECT_EQ(lista_de(j(R"({"paginas":[{"id":1},{"id":2}]})"), "paginas").size(), 2u);
  for (const char* resposta : {R"({})", R"({"paginas":null})", R"({"paginas":{"id":1}})", R"([])"}) {
    SCOPED_TRACE(resposta);
    // A caller can loop over the result without looking at the answer first. The object {"id":1}
    // is the telling case: returned as it is, it would not be empty.
    EXPECT_TRUE(lista_de(j(resposta), "paginas").empty());
    // Checked apart from emptiness, since a null Json value also reports itself as empty.
    EXPECT_TRUE(lista_de(j(resposta), "paginas").is_array());
  }
}

// The first three rows sit around local midnight: 23:59:59 still belongs to 5 March and 00:00:00
// one second later to 6 March. A conversion through UTC would move some of these dates in time
// zones away from it. The others cover a year's end and a leap day.
TEST(RegrasTexto, DataDoResumoDoDia) {
  struct Caso {
    std::chrono::system_clock::time_point instante;
    const char* iso;
    const char* exibida;
  } casos[] = {
      {teste::instante_local(2025, 3, 5, 12, 0, 0), "2025-03-05", "05/03/2025"},
      {teste::instante_local(2025, 3, 5, 23, 59, 59), "2025-03-05", "05/03/2025"},
      {teste::instante_local(2025, 3, 6, 0, 0, 0), "2025-03-06", "06/03/2025"},
      {teste::instante_local(2024, 12, 31, 23, 59, 59), "2024-12-31", "31/12/2024"},
      {teste::instante_local(2024, 2, 29, 8, 0, 0), "2024-02-29", "29/02/2024"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.iso);
    // Both texts come from one converted date, so they cannot disagree about the day.
    const DataCivil data = data_local(caso.instante);
    EXPECT_EQ(data_iso(data), caso.iso);
    EXPECT_EQ(data_exibida(data), caso.exibida);
  }
}

// The separator depends on the notebook's name alone: without a title the text starts with " — ",
// and with neither field it is empty.
TEST(RegrasTexto, TarefaDoDia) {
  struct Caso {
    const char* registro;
    const char* texto;
  } casos[] = {
      {R"({"titulo":"Prova","nomeCaderno":"Química"})", "Prova — Química"},
      {R"({"titulo":"Prova","nomeCaderno":""})", "Prova"},
      {R"({"titulo":"Prova"})", "Prova"},
      {R"({"titulo":"Prova","nomeCaderno":null})", "Prova"},
      {R"({"nomeCaderno":"Química"})", " — Química"},
      {R"({})", ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.registro);
    EXPECT_EQ(texto_tarefa_do_dia(j(caso.registro)), caso.texto);
  }
}

// The excerpt is the first 60 characters with no ellipsis, so text of exactly 60 comes back whole.
// In the "ção" row, thirty letters plus seven groups of four characters make 58, and "çã"
// completes the 60. In the line break row the two lines take 16, which leaves 44.
TEST(RegrasTexto, TrechoDoResultadoCortaPorCaracteres) {
  const std::string sessenta(60, 'a');
  struct Caso {
    std::string conteudo;
    std::string trecho;
  } casos[] = {
      {sessenta + "b", sessenta},
      {sessenta, sessenta},
      {"curto", "curto"},
      // Two bytes a character: the cut falls after 120 bytes, not in the middle of "ç".
      {std::string(30, 'a') + "ção ção ção ção ção ção ção ção ção ção çãozinho",
       std::string(30, 'a') + "ção ção ção ção ção ção ção çã"},
      {[] {
         // Built in a loop because the std::string fill constructor repeats a single char, and "é"
         // takes two bytes in UTF-8.
         std::string s;
         for (int i = 0; i < 61; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "é";
         return s;
       }()},
      // Four-byte characters (emoji) count once each.
      {std::string(59, 'x') + "🎉🎉", std::string(59, 'x') + "🎉"},
      // Line breaks count as characters and stay.
      {"linha 1\nlinha 2\n" + sessenta, "linha 1\nlinha 2\n" + std::string(44, 'a')},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.conteudo);
    // The content goes straight into a Json object instead of through parsed text, so raw line
    // breaks need no escaping.
    EXPECT_EQ(trecho_resultado(Json{{"conteudo", caso.conteudo}}), caso.trecho);
  }
  for (const char* registro : {R"({})", R"({"conteudo":null})", R"({"conteudo":""})"}) {
    EXPECT_EQ(trecho_resultado(j(registro)), "") << registro;
  }
  EXPECT_EQ(primeiros_caracteres("ção", 0), "");
  // Counting bytes instead of characters would stop after "ç" here.
  EXPECT_EQ(primeiros_caracteres("ção", 2), "çã");
}

// Search results need a visible label, so an absent name or title becomes a placeholder. The
// sentences that quote a name keep empty quotes instead, and the failure text carries the received
// message unchanged.
TEST(RegrasTexto, TextosDaBuscaEDoCompartilhamento) {
  EXPECT_EQ(titulo_resultado_caderno(j(R"({"nome":"Química"})")), "Química");
  EXPECT_EQ(titulo_resultado_caderno(j(R"({"id":"c1"})")), "(sem nome)");
  EXPECT_EQ(titulo_resultado_pagina(j(R"({"titulo":"Prova"})")), "Prova");
  EXPECT_EQ(titulo_resultado_pagina(j(R"({"titulo":""})")), "(sem título)");
  EXPECT_EQ(sem_resultado("ciências"), "Nenhum resultado pra \"ciências\".");
  EXPECT_EQ(link_pronto("Química"), "Link pronto pra \"Química\":");
  EXPECT_EQ(link_pronto(""), "Link pronto pra \"\":");
  EXPECT_EQ(falha_ao_gerar_link("Sem conexão"), "Não consegui gerar o link: Sem conexão");
}

}  // namespace
}  // namespace lumaris::regras
