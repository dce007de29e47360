// The page list is written from the engine's rows straight into the answer: what comes back must
// be what was stored, in a document a JSON parser reads, with the very bytes the generic envelope
// would give for the same pages (member order, escapes, true/false), on either engine.
#include <string>
#include <vector>

#include "apoio.h"
#include "backend/api.h"

namespace lumaris::teste {
namespace {

using json = nlohmann::json;

class ListaPaginas : public TesteComServidor {};

// The bytes the generic envelope gives: members by name, broken UTF-8 replaced.
std::string pelo_envelope(const std::vector<servidor::Pagina>& paginas) {
  auto lista = json::array();
  for (const auto& pagina : paginas) lista.push_back(servidor::json_pagina(pagina));
  return json{{"paginas", lista}, {"sucesso", true}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string texto_longo() {
  // Past the room the writer estimates from the short pages before it, and across every
  // eight-byte boundary of the fast scan: escapes and multi-byte characters at every offset.
  std::string texto;
  const std::vector<std::string> pedacos = {"a", "\"", "\\", "\n", "\x01", "ç", "€", "🎉", "\x7f", "/", "\t"};
  for (std::size_t i = 0; texto.size() < 600 * 1024; ++i) texto += pedacos[(i * 7 + i / 11) % pedacos.size()];
  return texto;
}

// At most `bytes` of `texto`, cut where no character is split.
std::string inicio(const std::string& texto, std::size_t bytes) {
  if (texto.size() <= bytes) return texto;
  while (bytes > 0 && (static_cast<unsigned char>(texto[bytes]) & 0xC0) == 0x80) --bytes;
  return texto.substr(0, bytes);
}

TEST_F(ListaPaginas, TextosHostisVoltamComoForamGuardadosEComOsBytesDoEnvelope) {
  auto aluno = novo_aluno();
  const std::string caderno = aluno.criar_caderno("Caderno \"hostil\" \\ ç");
  // Titles and dates are trimmed on the way in: the hostile part sits between letters.
  const std::vector<std::string> textos = {
      "",
      R"(aspas "duplas" e 'simples', barra \ e \\ dupla, \u0000 escrito, </script>)",
      std::string("controles \x01\x02\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f e \x7f fim"),
      "acentos ação lição pão, emoji 🎉👩🏽‍🏫, € 中文 𝄞, U+FFFF \xEF\xBF\xBF e U+2028 "
      "\xE2\x80\xA8",
      "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
      texto_longo(),
  };
  std::vector<servidor::Pagina> esperadas;
  for (std::size_t i = 0; i < textos.size(); ++i) {
    const bool tarefa = i % 2 == 1;
    servidor::Pagina pagina{"",
                            caderno,
                            "T" + textos[i] + "T",
                            tarefa ? "tarefa" : "nota",
                            false,
                            tarefa ? "D" + inicio(textos[i], 90) + "D" : "",
                            textos[i]};
    if (pagina.titulo.size() > 300) pagina.titulo = "T" + inicio(textos[i], 250) + "T";
    pagina.id = aluno.criar_pagina(caderno, pagina.titulo, pagina.tipo, pagina.data_entrega, pagina.conteudo);
    ASSERT_FALSE(pagina.id.empty()) << i;
    esperadas.push_back(pagina);
  }
  espera_sucesso(aluno.post("paginas/concluir.php", {{"paginaId", esperadas[1].id}, {"concluida", true}}));
  esperadas[1].concluida = true;

  auto lista = aluno.get("paginas/listar.php", {{"cadernoId", caderno}});
  espera_sucesso(lista);
  EXPECT_EQ(lista.tipo, "application/json; charset=utf-8");
  ASSERT_EQ(lista.corpo["paginas"].size(), esperadas.size());
  for (std::size_t i = 0; i < esperadas.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& lida = lista.corpo["paginas"][i];
    const auto& esperada = esperadas[i];
    EXPECT_EQ(lida["id"], esperada.id);
    EXPECT_EQ(lida["cadernoId"], caderno);
    EXPECT_EQ(lida["titulo"], esperada.titulo);
    EXPECT_EQ(lida["tipo"], esperada.tipo);
    EXPECT_EQ(lida["concluida"], esperada.concluida);
    EXPECT_EQ(lida["dataEntrega"], esperada.data_entrega);
    EXPECT_EQ(lida["conteudo"], esperada.conteudo);
  }
  EXPECT_TRUE(lista.texto == pelo_envelope(esperadas)) << "the bytes differ from the generic envelope's";
}

TEST_F(ListaPaginas, CadernoVazioEDeOutroAluno) {
  auto dono = novo_aluno();
  auto outro = novo_aluno();
  const std::string vazio = dono.criar_caderno("Vazio");
  auto lista = dono.get("paginas/listar.php", {{"cadernoId", vazio}});
  EXPECT_EQ(lista.status, 200);
  EXPECT_EQ(lista.texto, R"({"paginas":[],"sucesso":true})");
  dono.criar_pagina(vazio, "Só minha");
  espera_erro(outro.get("paginas/listar.php", {{"cadernoId", vazio}}), 404, "Caderno não encontrado.");
  espera_erro(dono.get("paginas/listar.php", {{"cadernoId", "nao-existe"}}), 404, "Caderno não encontrado.");
}

// Bytes that are not UTF-8 can reach the SQLite file (an older server, a tool); each broken
// sequence goes out as one U+FFFD and the document stays valid. PostgreSQL refuses such text
// in the first place.
TEST_F(ListaPaginas, BytesQueNaoSaoUtf8SaemComoSubstituto) {
  if (teste_em_postgres()) GTEST_SKIP() << "PostgreSQL keeps only valid UTF-8";
  auto aluno = novo_aluno();
  const std::string caderno = aluno.criar_caderno("Bytes");
  const std::string id = aluno.criar_pagina(caderno, "Quebrada");
  const char bruto[] = "a\x80z\xFFy\xC0\xC1x\xE2\x82z\xF0\x9F\x8E \xED\xA0\x80 nulo \0 fim\xE2\x82";
  const std::string quebrado(bruto, sizeof bruto - 1);
  // The id came from the server: letters and digits only.
  consultar_banco(servidor().pasta_dados(), "UPDATE paginas SET conteudo = $1 WHERE id = '" + id + "'",
                  quebrado);

  auto lista = aluno.get("paginas/listar.php", {{"cadernoId", caderno}});
  espera_sucesso(lista);
  EXPECT_EQ(lista.texto, pelo_envelope({{id, caderno, "Quebrada", "nota", false, "", quebrado}}));
  const std::string lido = lista.corpo["paginas"][0]["conteudo"];
  EXPECT_EQ(lido,
            "a\xEF\xBF\xBDz\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBDz\xEF\xBF\xBD "
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD nulo " +
                std::string(1, '\0') + " fim\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lumaris::teste
