// The page list is kept per notebook version and served again while the notebook has not changed:
// every way a notebook's pages change must show in the very next list, on this instance and on
// another one on the same database, and no student ever gets another's kept answer.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apoio.h"

namespace lumaris::teste {
namespace {

using json = nlohmann::json;
using Paginas = std::vector<std::string>;

// The list's pages as "title|done|due|content" texts, in order; nullopt for a 404.
std::optional<Paginas> paginas_de(Aluno& aluno, const std::string& caderno) {
  auto lista = aluno.get("paginas/listar.php", {{"cadernoId", caderno}});
  if (lista.status == 404) return std::nullopt;
  EXPECT_EQ(lista.status, 200) << lista.texto;
  Paginas paginas;
  if (!lista.corpo.is_object()) return paginas;
  for (const auto& p : lista.corpo["paginas"]) {
    EXPECT_EQ(p["cadernoId"], caderno);
    paginas.push_back(p["titulo"].get<std::string>() + "|" + (p["concluida"].get<bool>() ? "1" : "0") + "|" +
                      p["dataEntrega"].get<std::string>() + "|" + p["conteudo"].get<std::string>());
  }
  return paginas;
}

class ListaGuardada : public TesteComServidor {
 protected:
  // Runs `sql` ($1 is `parametro`) straight on the notebooks database, as a maintenance tool
  // would: only the database's own version bump can tell the server.
  static void no_banco(const std::string& sql, const std::string& parametro) {
    consultar_banco(servidor().pasta_dados(), sql, parametro);
  }
};

// A notebook of three pages, its list already kept, and a second notebook of the same student.
struct Cena {
  Aluno& aluno;
  std::string caderno;
  std::string outro_caderno;
  std::vector<std::string> ids;  // of "A" (a note), "B" (a task) and "C" (a task done)
};

TEST_F(ListaGuardada, CadaEscritaMudaALista) {
  struct Caso {
    const char* nome;
    std::function<void(Cena&)> escrever;
    std::optional<Paginas> esperadas;  // nullopt: 404
    Paginas no_outro = {};
  };
  const Paginas inicio = {"A|0||texto a", "B|0|2030-01-02|", "C|1|2030-01-03|"};
  auto concluir = [](Cena& c, int i, bool feita) {
    espera_sucesso(c.aluno.post("paginas/concluir.php", {{"paginaId", c.ids[i]}, {"concluida", feita}}));
  };
  const std::vector<Caso> casos = {
      {"página criada", [](Cena& c) { c.aluno.criar_pagina(c.caderno, "D", "nota", "", "novo"); },
       Paginas{"A|0||texto a", "B|0|2030-01-02|", "C|1|2030-01-03|", "D|0||novo"}},
      {"tarefa concluída", [&](Cena& c) { concluir(c, 1, true); },
       Paginas{"A|0||texto a", "B|1|2030-01-02|", "C|1|2030-01-03|"}},
      {"tarefa desmarcada", [&](Cena& c) { concluir(c, 2, false); },
       Paginas{"A|0||texto a", "B|0|2030-01-02|", "C|0|2030-01-03|"}},
      {"página excluída",
       [](Cena& c) {
         espera_sucesso(c.aluno.post("paginas/excluir.php", {{"paginaId", c.ids[0]}}));
       },
       Paginas{"B|0|2030-01-02|", "C|1|2030-01-03|"}},
      {"caderno excluído",
       [](Cena& c) {
         espera_sucesso(c.aluno.post("cadernos/excluir.php", {{"cadernoId", c.caderno}}));
       },
       std::nullopt},
      {"título mudado no banco",
       [](Cena& c) { no_banco("UPDATE paginas SET titulo = 'Z' WHERE id = $1", c.ids[0]); },
       Paginas{"Z|0||texto a", "B|0|2030-01-02|", "C|1|2030-01-03|"}},
      {"conteúdo mudado no banco",
       [](Cena& c) { no_banco("UPDATE paginas SET conteudo = 'outro' WHERE id = $1", c.ids[2]); },
       Paginas{"A|0||texto a", "B|0|2030-01-02|", "C|1|2030-01-03|outro"}},
      {"data mudada no banco",
       [](Cena& c) { no_banco("UPDATE paginas SET data_entrega = '2031-05-05' WHERE id = $1", c.ids[1]); },
       Paginas{"A|0||texto a", "B|0|2031-05-05|", "C|1|2030-01-03|"}},
      {"página apagada no banco", [](Cena& c) { no_banco("DELETE FROM paginas WHERE id = $1", c.ids[1]); },
       Paginas{"A|0||texto a", "C|1|2030-01-03|"}},
      // Both notebooks change: the page leaves one and joins the other.
      {"página levada a outro caderno no banco",
       [](Cena& c) {
         // The ids came from the server: letters and digits only.
         no_banco("UPDATE paginas SET caderno_id = '" + c.outro_caderno + "' WHERE id = $1", c.ids[0]);
       },
       Paginas{"B|0|2030-01-02|", "C|1|2030-01-03|"}, Paginas{"X|0||", "A|0||texto a"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto aluno = novo_aluno();
    Cena cena{aluno, aluno.criar_caderno("Caderno"), aluno.criar_caderno("Outro"), {}};
    aluno.criar_pagina(cena.outro_caderno, "X");
    cena.ids = {aluno.criar_pagina(cena.caderno, "A", "nota", "", "texto a"),
                aluno.criar_pagina(cena.caderno, "B", "tarefa", "2030-01-02"),
                aluno.criar_pagina(cena.caderno, "C", "tarefa", "2030-01-03")};
    concluir(cena, 2, true);
    // Listed twice: the second answer is the kept one.
    for (int vez = 0; vez < 2; ++vez) {
      EXPECT_EQ(paginas_de(aluno, cena.caderno), inicio);
      EXPECT_EQ(paginas_de(aluno, cena.outro_caderno), Paginas{"X|0||"});
    }
    caso.escrever(cena);
    EXPECT_EQ(paginas_de(aluno, cena.caderno), caso.esperadas);
    if (caso.esperadas) {
      EXPECT_EQ(paginas_de(aluno, cena.outro_caderno),
                caso.no_outro.empty() ? Paginas{"X|0||"} : caso.no_outro);
    }
  }
}

// The kept bytes go out while the version stands, without the rows being read: a change made in
// the database with the version set back does not show until the notebook changes again.
TEST_F(ListaGuardada, RespostaGuardadaSaiSemLerAsLinhasAteOCadernoMudar) {
  auto aluno = novo_aluno();
  const auto caderno = aluno.criar_caderno("Guardado");
  const auto id = aluno.criar_pagina(caderno, "Primeira", "nota", "", "original");
  const auto guardada = aluno.get("paginas/listar.php", {{"cadernoId", caderno}});
  espera_sucesso(guardada);
  no_banco("UPDATE paginas SET conteudo = 'por fora' WHERE id = $1", id);
  no_banco("UPDATE cadernos SET versao = versao - 1 WHERE id = $1", caderno);

  EXPECT_EQ(aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).texto, guardada.texto);

  aluno.criar_pagina(caderno, "Segunda");
  EXPECT_EQ(paginas_de(aluno, caderno), (Paginas{"Primeira|0||por fora", "Segunda|0||"}));
}

TEST_F(ListaGuardada, OutroAlunoNuncaRecebeAListaGuardada) {
  auto dono = novo_aluno();
  auto outro = novo_aluno();
  const auto caderno = dono.criar_caderno("Só meu");
  dono.criar_pagina(caderno, "Segredo", "nota", "", "diário");
  const auto guardada = dono.get("paginas/listar.php", {{"cadernoId", caderno}});
  espera_sucesso(guardada);
  for (int vez = 0; vez < 2; ++vez)
    espera_erro(outro.get("paginas/listar.php", {{"cadernoId", caderno}}), 404, "Caderno não encontrado.");
  const auto proprio = outro.criar_caderno("Meu");
  EXPECT_EQ(paginas_de(outro, proprio), Paginas{});
  EXPECT_EQ(dono.get("paginas/listar.php", {{"cadernoId", caderno}}).texto, guardada.texto);
}

// A second instance on the same data folder and database, as behind a reverse proxy: each keeps
// its own lists, and a write through either shows on both at once.
TEST_F(ListaGuardada, DuasInstanciasNoMesmoBancoVeemAsEscritasUmaDaOutra) {
  ServidorLocal segunda({}, servidor().pasta_dados());
  auto na_primeira = novo_aluno();
  auto na_segunda = na_primeira.copia();
  na_segunda.apontar_para(segunda.url());
  const auto caderno = na_primeira.criar_caderno("Dos dois");
  Paginas esperadas;
  struct Caso {
    const char* nome;
    bool pela_segunda;
    std::function<void(Aluno&, Paginas&)> escrever;
  };
  const std::vector<Caso> casos = {
      {"criada na segunda", true,
       [&](Aluno& a, Paginas& e) {
         a.criar_pagina(caderno, "P1");
         e.push_back("P1|0||");
       }},
      {"criada na primeira", false,
       [&](Aluno& a, Paginas& e) {
         a.criar_pagina(caderno, "P2", "tarefa", "2030-02-02");
         e.push_back("P2|0|2030-02-02|");
       }},
      {"concluída na segunda", true,
       [&](Aluno& a, Paginas& e) {
         const auto lista = a.get("paginas/listar.php", {{"cadernoId", caderno}});
         espera_sucesso(a.post("paginas/concluir.php",
                               {{"paginaId", lista.corpo["paginas"][1]["id"]}, {"concluida", true}}));
         e[1] = "P2|1|2030-02-02|";
       }},
      {"excluída na primeira", false,
       [&](Aluno& a, Paginas& e) {
         const auto lista = a.get("paginas/listar.php", {{"cadernoId", caderno}});
         espera_sucesso(a.post("paginas/excluir.php", {{"paginaId", lista.corpo["paginas"][0]["id"]}}));
         e.erase(e.begin());
       }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Both instances keep the list as it stands.
    EXPECT_EQ(paginas_de(na_primeira, caderno), esperadas);
    EXPECT_EQ(paginas_de(na_segunda, caderno), esperadas);
    caso.escrever(caso.pela_segunda ? na_segunda : na_primeira, esperadas);
    EXPECT_EQ(paginas_de(na_primeira, caderno), esperadas);
    EXPECT_EQ(paginas_de(na_segunda, caderno), esperadas);
  }
  espera_sucesso(na_segunda.post("cadernos/excluir.php", {{"cadernoId", caderno}}));
  EXPECT_EQ(paginas_de(na_primeira, caderno), std::nullopt);
}

}  // namespace
}  // namespace lumaris::teste
