// The search: every word a prefix, all words required, case and accents ignored, best first,
// and whatever the student types is plain text, never query syntax.
#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;
using Nomes = std::vector<std::string>;

Nomes nomes(const json& lista, const char* campo) {
  Nomes valores;
  for (const auto& item : lista) valores.push_back(item.value(campo, "?"));
  return valores;
}

class Busca : public TesteComServidor {
 protected:
  static void SetUpTestSuite() {
    TesteComServidor::SetUpTestSuite();
    aluno_ = std::make_unique<Aluno>(url(), email_novo());
    historia_ = aluno_->criar_caderno("História do Brasil", "Humanas", "Márcia");
    auto mat = aluno_->criar_caderno("Matemática", "Exatas", "João");
    aluno_->criar_pagina(historia_, "Revolução Industrial", "tarefa", "", "A ação das máquinas a vapor");
    aluno_->criar_pagina(mat, "Frações", "nota", "", "exercícios de fração");
    aluno_->criar_pagina(mat, "Citações", "nota", "", R"(Ele disse "NEAR" e (AND) saiu: -fim* OR não)");
    // Ranking: the page about the word beats the one that mentions it in passing.
    aluno_->criar_pagina(historia_, "Anotações gerais", "nota", "",
                         "Muitas coisas sobre plantas, solo, chuva, clima e, de passagem, fotossíntese.");
    aluno_->criar_pagina(historia_, "Fotossíntese", "nota", "",
                         "Fotossíntese: luz vira energia. Fotossíntese.");
  }
  static void TearDownTestSuite() {
    aluno_.reset();
    TesteComServidor::TearDownTestSuite();
  }

  static json buscar(const std::string& termo) {
    auto r = aluno_->get("busca/tudo.php", {{"termo", termo}});
    espera_sucesso(r);
    return r.corpo;
  }

  static inline std::unique_ptr<Aluno> aluno_;
  static inline std::string historia_;
};

TEST_F(Busca, AcentosCaixaPrefixoETodasAsPalavras) {
  struct Caso {
    const char* termo;
    Nomes cadernos;
    Nomes paginas;
  };
  const Caso casos[] = {
      {"historia", {"História do Brasil"}, {}},
      {"HISTÓRIA", {"História do Brasil"}, {}},
      {"hist", {"História do Brasil"}, {}},
      {"humanas", {"História do Brasil"}, {}},
      {"marcia", {"História do Brasil"}, {}},
      {"joão", {"Matemática"}, {}},
      {"acao", {}, {"Revolução Industrial"}},
      {"AÇÃO", {}, {"Revolução Industrial"}},
      {"revolucao acao", {}, {"Revolução Industrial"}},
      {"  revolucao   maq  ", {}, {"Revolução Industrial"}},
      {"revolucao fracao", {}, {}},
      {"fra", {}, {"Frações"}},
      {"matematica fracao", {}, {}},
      {"brasil humanas marcia", {"História do Brasil"}, {}},
      {"xyz", {}, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.termo);
    auto r = buscar(caso.termo);
    EXPECT_EQ(nomes(r["cadernos"], "nome"), caso.cadernos);
    EXPECT_EQ(nomes(r["paginas"], "titulo"), caso.paginas);
  }
}

TEST_F(Busca, SinaisDeConsultaSaoTextoComum) {
  struct Caso {
    const char* termo;
    Nomes paginas;
  };
  const Caso casos[] = {
      {"NEAR", {"Citações"}},
      {"\"near\"", {"Citações"}},
      {"AND", {"Citações"}},
      {"(and)", {"Citações"}},
      {"-fim*", {"Citações"}},
      {"saiu:", {"Citações"}},
      {"OR", {"Citações"}},
      {"near OR revolucao", {}},           // not an OR: "revolucao" is not in that page
      {"revolucao NOT maquinas", {}},      // not a NOT: there is no word "not"
      {"conteudo:acao", {}},               // not a column filter
      {"titulo : fracoes", {}},            // neither
      {"NEAR(disse saiu)", {"Citações"}},  // three plain words, all on that page
      {"\"", {}},
      {"*", {}},
      {"\"\"\"", {}},
      {"^fra", {"Frações"}},
      {"'; DROP TABLE paginas; --", {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.termo);
    auto r = buscar(caso.termo);
    EXPECT_EQ(nomes(r["paginas"], "titulo"), caso.paginas);
  }
  // The table above is still there.
  EXPECT_EQ(nomes(buscar("revolucao")["paginas"], "titulo"), Nomes{"Revolução Industrial"});
}

TEST_F(Busca, TermoVazioNaoAchaNada) {
  for (const char* termo : {"", "   ", "\t", "-", "!?"}) {
    SCOPED_TRACE(termo);
    auto r = buscar(termo);
    EXPECT_EQ(r["cadernos"], json::array());
    EXPECT_EQ(r["paginas"], json::array());
  }
}

// Short words would expand to much of the index, and long terms cost a lookup per word: both
// are bounded, and what the student means by an ordinary term still matches.
TEST_F(Busca, PalavrasCurtasInteirasETermosLongosLimitados) {
  struct Caso {
    std::string termo;
    Nomes paginas;
  };
  std::string muitas;
  for (int i = 0; i < 500; ++i) muitas += "fotossintese ";
  const Caso casos[] = {
      {"a", {"Revolução Industrial"}},  // the word "a" itself, not every word starting with it
      {"fr", {}},                       // two letters match only a whole word
      {"luz", {"Fotossíntese"}},
      {"lu", {}},
      {muitas, {"Fotossíntese", "Anotações gerais"}},
      {std::string(6000, 'a'), {}},
      {"fotossintese " + std::string(500, 'x'), {}},
      // Only the first 8 words count: the ninth, which nothing matches, is left out.
      {"fotossintese luz vira energia fotossintese luz vira energia inexistente", {"Fotossíntese"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.termo.substr(0, 40));
    EXPECT_EQ(nomes(buscar(caso.termo)["paginas"], "titulo"), caso.paginas);
  }
}

TEST_F(Busca, MelhorResultadoPrimeiroEPaginasTrazemSeuCaderno) {
  auto r = buscar("fotossintese");
  EXPECT_EQ(nomes(r["paginas"], "titulo"), (Nomes{"Fotossíntese", "Anotações gerais"}));
  for (const auto& pagina : r["paginas"]) {
    EXPECT_EQ(pagina["cadernoId"], historia_);
    for (const char* campo : {"id", "titulo", "tipo", "concluida", "dataEntrega", "conteudo"})
      EXPECT_TRUE(pagina.contains(campo)) << campo;
  }
  auto caderno = buscar("brasil")["cadernos"][0];
  EXPECT_EQ(caderno["id"], historia_);
  EXPECT_EQ(caderno["totalPaginas"], 3);
  EXPECT_EQ(caderno["tarefasPendentes"], 1);
}

// More distinct words than one search entry can hold on some engines (PostgreSQL's tsvector
// stops at 1 MB): the page is still kept whole and found by the words it starts with.
TEST_F(Busca, PaginaMuitoLongaEGuardadaInteiraEAchadaPeloComeco) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Enciclopédia");
  std::string conteudo = "Verbete inicial sobre astronomia.";
  for (int i = 0; i < 60000; ++i) conteudo += " termo" + std::to_string(i * 7919) + "x" + std::to_string(i);
  auto pagina = aluno.criar_pagina(caderno, "Tudo", "nota", "", conteudo);
  ASSERT_FALSE(pagina.empty());
  auto paginas = aluno.get("paginas/listar.php", {{"cadernoId", caderno}}).corpo["paginas"];
  ASSERT_EQ(paginas.size(), 1u);
  EXPECT_EQ(paginas[0]["conteudo"], conteudo);
  EXPECT_EQ(nomes(aluno.get("busca/tudo.php", {{"termo", "astronomia"}}).corpo["paginas"], "titulo"),
            Nomes{"Tudo"});
}

TEST_F(Busca, IndiceAcompanhaCriacaoConclusaoEExclusao) {
  auto aluno = novo_aluno();
  auto caderno = aluno.criar_caderno("Ciências");
  auto pagina = aluno.criar_pagina(caderno, "Ecossistema", "tarefa", "", "cadeia alimentar");
  auto achar = [&](const std::string& termo) {
    return nomes(aluno.get("busca/tudo.php", {{"termo", termo}}).corpo["paginas"], "titulo");
  };
  EXPECT_EQ(achar("alimentar"), Nomes{"Ecossistema"});
  espera_sucesso(aluno.post("paginas/concluir.php", {{"paginaId", pagina}, {"concluida", true}}));
  auto depois = aluno.get("busca/tudo.php", {{"termo", "ecossistema"}}).corpo["paginas"];
  ASSERT_EQ(depois.size(), 1u);
  EXPECT_EQ(depois[0]["concluida"], true);
  espera_sucesso(aluno.post("paginas/excluir.php", {{"paginaId", pagina}}));
  EXPECT_EQ(achar("ecossistema"), Nomes{});
  // Another student's words never show up.
  EXPECT_EQ(achar("revolucao"), Nomes{});
}

}  // namespace
}  // namespace lumaris::teste
