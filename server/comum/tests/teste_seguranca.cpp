/*
 * Pins the encoding, token, hashing, comparison and HTML-escaping helpers to fixed inputs and
 * outputs; the tests share no state, and the token test measures its tokens through the base64url
 * decoder.
 */
#include "comum/seguranca.h"

#include <gtest/gtest.h>

#include <set>

namespace lumaris::servidor {
namespace {

TEST(Base64Url, CodificaEDecodificaVetoresConhecidos) {
  struct Caso {
    std::string bruto, codificado;
  };
  // Bytes fb ff split into 111110, 111111 and 1111 padded to 111100, so 62, 63 and 60 become
  // "-_8": the pair covers both characters that differ from plain base64.
  const Caso casos[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(base64url_codificar(c.bruto), c.codificado);
    EXPECT_EQ(base64url_decodificar(c.codificado), c.bruto) << c.codificado;
  }
}

TEST(Base64Url, RecusaTextoInvalido) {
  // "Z" fails because one character carries six bits, less than a byte.
  for (std::string_view ruim : {"Zg==", "Zm+v", "Zm/v", "Z", "Zm9v!", "Zm 9v"})
    EXPECT_FALSE(base64url_decodificar(ruim).has_value()) << ruim;
}

TEST(TokenAleatorio, TemAoMenos256BitsENaoSeRepete) {
  std::set<std::string> vistos;
  for (int i = 0; i < 100; ++i) {
    auto token = token_aleatorio();
    // 32 bytes are 256 bits; at six bits a character that takes 43 without padding.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(base64url_decodificar(token)->size(), 32u);
    EXPECT_TRUE(vistos.insert(token).second);
  }
}

TEST(Sha256, VetoresConhecidos) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Comparacao, IguaisTempoConstante) {
  EXPECT_TRUE(iguais_tempo_constante("", ""));
  EXPECT_TRUE(iguais_tempo_constante("abc", "abc"));
  EXPECT_FALSE(iguais_tempo_constante("abc", "abd"));
  EXPECT_FALSE(iguais_tempo_constante("abc", "abcd"));
}

TEST(EscaparHtml, EscapaOsCincoCaracteres) {
  // An ampersand that already starts an entity is escaped again, as the input counts as raw text.
  EXPECT_EQ(escapar_html(R"(<a href="x" onclick='y'>&amp;</a>)"),
            "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(escapar_html("Olá, ação"), "Olá, ação");
}

}  // namespace
}  // namespace lumaris::servidor
