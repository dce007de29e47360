/*
 * Exercises the trimming, file reading, loopback, URL host and JSON limit helpers, mostly through
 * tables of input and expected result whose failures print the offending input. Only the file test
 * touches anything outside the process: it writes, reads and removes one temporary file.
 */
#include "comum/utilidades.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumaris::servidor {
namespace {

TEST(Utilidades, HostLoopbackLeOEnderecoComoEndereco) {
  struct Caso {
    const char* host;
    bool loopback;
  };
  const Caso casos[] = {
      {"127.0.0.1", true},
      {"127.5.6.7", true},
      {"localhost", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      // Looks like loopback to a prefix test, but names a host elsewhere.
      {"127.x.example", false},
      {"127.0.0.1.example.com", false},
      {"localhost.example", false},
      {"0.0.0.0", false},
      {"::", false},
      {"10.0.0.1", false},
      {"", false},
      {"[::1", false},
  };
  for (const auto& c : casos) EXPECT_EQ(host_loopback(c.host), c.loopback) << c.host;
}

TEST(Utilidades, HostDaUrlNaoSeDeixaEnganarPelaParteDoUsuario) {
  struct Caso {
    const char* url;
    const char* host;
  };
  // An empty result stands for refusal: a user part before the @, text stuck to the closing
  // bracket, or no scheme.
  const Caso casos[] = {
      {"http://127.0.0.1:9099/certs", "127.0.0.1"},
      {"http://[::1]:80/x", "::1"},
      {"https://www.googleapis.com/robot", "www.googleapis.com"},
      {"http://localhost", "localhost"},
      {"http://127.0.0.1@evil.example/", ""},
      {"http://localhost:80@evil.example/", ""},
      {"http://[::1]evil/", ""},
      {"sem-esquema", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(host_da_url(c.url), c.host) << c.url;
}

TEST(Utilidades, ApararTiraSoOsBrancosDasPontas) {
  EXPECT_EQ(aparar("  \t nome do caderno \r\n"), "nome do caderno");
  EXPECT_EQ(aparar(" \n\v\f "), "");
  EXPECT_EQ(aparar("já"), "já");
}

TEST(Utilidades, LerArquivoDaOsBytesOuNada) {
  auto caminho = std::filesystem::temp_directory_path() / ("lumaris-ler-" + std::to_string(::getpid()));
  // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
  std::string bytes("a\0b\xff\n", 5);
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before it
  // is read.
  std::ofstream(caminho, std::ios::binary) << bytes;
  EXPECT_EQ(ler_arquivo(caminho), bytes);
  std::filesystem::remove(caminho);
  EXPECT_FALSE(ler_arquivo(caminho).has_value());
}

}  // namespace
}  // namespace lumaris::servidor

namespace lumaris::servidor {
namespace {

TEST(Utilidades, LimitesDoJsonContamSoForaDosTextos) {
  struct Caso {
    std::string texto;
    bool dentro;
  };
  // With limits 8 and 64, nine open brackets fail on depth. The hundred digits count 2, one for
  // the start and one for the bracket, while the commas go from 2 to 65 at the 63rd and fail.
  const Caso casos[] = {
      {R"({"a": [1, 2, {"b": null}]})", true},
      {std::string(8, '[') + std::string(8, ']'), true},
      {std::string(9, '['), false},
      {std::string(1 << 20, '['), false},
      // Brackets, commas and escaped quotes inside a text are the text's own.
      {R"({"nome": "[[[[[[[[[[[[ \" ,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,, ]]"})",
       true},
      {"[" + std::string(100, '1') + "]", true},
      {"[" + std::string(100, ',') + "]", false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(json_dentro_dos_limites(c.texto, 8, 64), c.dentro) << c.texto.substr(0, 40);
}

}  // namespace
}  // namespace lumaris::servidor
