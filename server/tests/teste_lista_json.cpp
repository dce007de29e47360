// The page list written without a JSON tree: for hostile texts it must give the very bytes the
// generic envelope gives, and a document every JSON parser reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "backend/api.h"
#include "backend/lista_json.h"

namespace lumaris::servidor {
namespace {

std::string pelo_envelope(const std::vector<Pagina>& paginas) {
  auto lista = nlohmann::json::array();
  for (const auto& pagina : paginas) lista.push_back(json_pagina(pagina));
  nlohmann::json corpo = {{"paginas", lista}, {"sucesso", true}};
  return corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Caso {
  const char* nome;
  std::string texto;
  bool utf8_valido;
};

const std::vector<Caso> kHostis = {
    {"vazio", "", true},
    {"aspas e barras", R"(ele disse "oi" \ fim / e \u0000)", true},
    {"controles", std::string("a\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x7f", 10) + std::string(1, '\0') + "z",
     true},
    {"acentos e emoji", "Ação à noite 🎉👩🏽‍🏫 € 中文", true},
    {"limites do UTF-8",
     "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},
    {"byte solto", "a\x80z\xFFy\xC0\xC1x", false},
    {"sequência cortada no meio", "a\xE2\x82z\xF0\x9F\x8E", false},
    {"sequência cortada no fim", "fim\xE2\x82", false},
    {"longa demais e substitutos", "\xE0\x80\xAF \xED\xA0\x80 \xF0\x80\x80\x80 \xF4\x90\x80\x80 \xF5\x80",
     false},
    {"continuação que abre outra", "\xC3\xC3\xA7\xE2\x82\xC3\xA3", false},
};

TEST(ListaJson, TextosHostisDaoOsMesmosBytesQueOEnvelopeEUmDocumentoValido) {
  for (const auto& caso : kHostis) {
    SCOPED_TRACE(caso.nome);
    const std::vector<Pagina> paginas = {
        {caso.texto, "c\"1", caso.texto, "tarefa", true, caso.texto, caso.texto + caso.texto},
        {"p2", "c1", "Outra", "nota", false, "", ""},
    };
    const std::string corpo = corpo_lista_paginas(paginas);
    EXPECT_EQ(corpo, pelo_envelope(paginas));
    const auto lido = nlohmann::json::parse(corpo, nullptr, false);
    ASSERT_FALSE(lido.is_discarded()) << corpo;
    ASSERT_EQ(lido["paginas"].size(), 2u);
    EXPECT_EQ(lido["sucesso"], true);
    EXPECT_EQ(lido["paginas"][0]["concluida"], true);
    EXPECT_EQ(lido["paginas"][1]["concluida"], false);
    EXPECT_EQ(lido["paginas"][0]["cadernoId"], "c\"1");
    if (caso.utf8_valido) {
      EXPECT_EQ(lido["paginas"][0]["titulo"], caso.texto);
      EXPECT_EQ(lido["paginas"][0]["conteudo"], caso.texto + caso.texto);
    } else {
      // Every broken sequence is one replacement character; nothing of it passes raw.
      const std::string titulo = lido["paginas"][0]["titulo"];
      EXPECT_NE(titulo.find("\xEF\xBF\xBD"), std::string::npos);
    }
  }
}

// Random mixes of the pieces that matter, at every offset of the eight-byte scan: the same bytes
// as the envelope, every time.
TEST(ListaJson, MisturasAleatoriasDaoOsMesmosBytesQueOEnvelope) {
  const std::vector<std::string> pedacos = {
      "a", "texto ", "\"",   "\\",   "\n",       "\x01", "\x1f",     "\x7f",     "ç",
      "€", "🎉",      "\xC3", "\x80", "\xE2\x82", "\xF0", "\xED\xA0", "\xF4\x90", std::string(1, '\0'),
      "/"};
  std::mt19937 gerador(18);
  for (int rodada = 0; rodada < 3000; ++rodada) {
    std::string texto;
    const auto pecas = gerador() % 24;
    for (unsigned i = 0; i < pecas; ++i) texto += pedacos[gerador() % pedacos.size()];
    const std::vector<Pagina> paginas = {{"p", "c", texto, "nota", false, "", texto}};
    ASSERT_EQ(corpo_lista_paginas(paginas), pelo_envelope(paginas)) << testing::PrintToString(texto);
  }
}

TEST(ListaJson, ListaVaziaETextoLongo) {
  EXPECT_EQ(corpo_lista_paginas({}), R"({"paginas":[],"sucesso":true})");
  // Long enough to outgrow the reserved room for escaping.
  const std::vector<Pagina> paginas = {{"p1", "c1", "t", "nota", false, "", std::string(5000, '\n')}};
  EXPECT_EQ(corpo_lista_paginas(paginas), pelo_envelope(paginas));
}

}  // namespace
}  // namespace lumaris::servidor
