// Text recognition on the sample board photos (../shared/amostras/fotos-quadro beside the
// checkout, each with its exact text), the refusals, and the pool's waiting limit.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>

#include "ocr/servico_ocr.h"

namespace lumaris::servidor::ocr {
namespace {

// Reads the whole file as raw bytes, because one helper serves both the JPEGs and the UTF-8 texts.
// A file that can't be opened gives an empty string, not an exception.
std::string ler(const std::filesystem::path& caminho) {
  std::ifstream arquivo(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

// Without LUMARIS_FONTES the working directory stands for the checkout, so the test must then be
// started from there to find the photos.
std::filesystem::path pasta_amostras() {
  const char* fontes = std::getenv("LUMARIS_FONTES");
  return std::filesystem::path(fontes ? fontes : ".") / ".." / "shared" / "amostras" / "fotos-quadro";
}

// Code points, with every run of white space as one blank and none at either end. Both the
// sample texts and Tesseract's output are precomposed (NFC) already.
std::u32string normalizado(const std::string& texto) {
  std::u32string saida;
  bool branco = false;
  for (std::size_t i = 0; i < texto.size();) {
    const auto c = static_cast<unsigned char>(texto[i]);
    // The lead byte tells the length of the sequence: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. The input is taken to be valid UTF-8.
    const int n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : 4;
    // Strips the length bits from the lead byte. "ã" is C3 A3: 0xC3 & 0x1F leaves 3, and 3 << 6 |
    // 0x23 gives U+00E3.
    char32_t ponto = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + k < texto.size(); ++k) ponto = ponto << 6 | (texto[i + k] & 0x3F);
    i += n;
    if (ponto == ' ' || ponto == '\n' || ponto == '\t' || ponto == '\r' || ponto == '\f') {
      // A blank is only remembered here and written before the next visible character. White space
      // at the end is thus dropped, and at the start it isn't even remembered, as `saida` is still
      // empty.
      branco = !saida.empty();
      continue;
    }
    if (branco) saida += U' ';
    branco = false;
    saida += ponto;
  }
  return saida;
}

// Edit distance with two rows instead of the full table: `anterior[j]` is the distance between the
// first i - 1 characters of `a` and the first j of `b`. "casa" against "cama" gives 1.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> anterior(b.size() + 1), atual(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) anterior[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    atual[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      atual[j] = std::min({anterior[j] + 1, atual[j - 1] + 1, anterior[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(anterior, atual);
  }
  // The last swap left the finished row in `anterior`. With an empty `a` the loop never ran and
  // this is the starting row, so the answer is the length of `b`.
  return anterior[b.size()];
}

TEST(FotosDoQuadro, ErroDeCaracteresPorEstilo) {
  const auto pasta = pasta_amostras();
  if (!std::filesystem::is_directory(pasta))
    GTEST_SKIP() << "no sample photos at " << pasta << " (the shared folder beside the checkout)";

  std::vector<std::filesystem::path> fotos;
  for (const auto& entrada : std::filesystem::directory_iterator(pasta))
    if (entrada.path().extension() == ".jpg") fotos.push_back(entrada.path());
  // Directory order is unspecified; sorting makes the requests start in the same order on every
  // run.
  std::sort(fotos.begin(), fotos.end());
  ASSERT_FALSE(fotos.empty());

  // As many waiting places as photos, so none is refused with 503 even if all arrive before a
  // worker takes the first.
  ServicoOcr servico(LimitesOcr{4, fotos.size()});
  // Declared after `servico` so that it is destroyed first: a future from std::async joins its
  // thread on destruction, and no thread may still be inside extrair when the pool goes away.
  std::vector<std::future<std::string>> textos;
  for (const auto& foto : fotos)
    textos.push_back(
        std::async(std::launch::async, [&servico, bytes = ler(foto)] { return servico.extrair(bytes); }));

  std::map<std::string, double> erro_da_foto;
  std::map<char, std::pair<std::size_t, std::size_t>> por_estilo;  // errors, characters
  for (std::size_t i = 0; i < fotos.size(); ++i) {
    const auto verdade = normalizado(ler(fotos[i].parent_path() / (fotos[i].stem().string() + ".gt.txt")));
    // get() rethrows what extrair threw, so a refused photo fails the test here.
    const std::size_t erros = levenshtein(normalizado(textos[i].get()), verdade);
    erro_da_foto[fotos[i].stem().string()] = 100.0 * erros / verdade.size();
    // The first letter of the file name is the style. Errors and characters are summed before
    // dividing, so long texts weigh more: 1 error in 100 and 9 in 300 make 2.5 %, not the 2 % of
    // averaged rates.
    auto& [total_erros, total] = por_estilo[fotos[i].stem().string()[0]];
    total_erros += erros;
    total += verdade.size();
  }
  const std::map<char, const char*> nomes = {{'a', "clean"}, {'b', "chalk"}, {'c', "glare"}, {'d', "hand"}};
  std::cout << "Character error by style:";
  for (const auto& [estilo, contagem] : por_estilo)
    std::cout << "  " << (nomes.count(estilo) ? nomes.at(estilo) : "?") << " " << std::fixed
              << std::setprecision(1) << 100.0 * contagem.first / contagem.second << " %";
  std::cout << std::endl;

  // One photo per style that today reads well, with a bound far above its figure: crossing it
  // means a step of the preparation broke, not noise.
  const std::pair<const char*, double> casos[] = {
      {"a_hist", 5.0},   // measured 0.5 %
      {"b_geo", 8.0},    // measured 0.5 %: inversion of a dark board
      {"c_hist", 8.0},   // measured 1.0 %: the faint erased text must not be read
      {"d_port", 35.0},  // measured 17 %: the ruled lines must go
  };
  for (const auto& [foto, limite] : casos) {
    if (!erro_da_foto.count(foto)) continue;
    EXPECT_LT(erro_da_foto[foto], limite) << foto;
  }
}

// A JPEG of `largura` × `altura` grey noise, written by Leptonica.
std::string jpeg_de_ruido(int largura, int altura) {
  PIX* pix = pixCreate(largura, altura, 8);
  // A fixed seed gives the same picture on every run. Unsigned overflow wraps by definition, and
  // the top byte is a grey value from 0 to 255.
  unsigned semente = 7;
  for (int y = 0; y < altura; ++y)
    for (int x = 0; x < largura; ++x) pixSetPixel(pix, x, y, (semente = semente * 1103515245 + 12345) >> 24);
  l_uint8* dados = nullptr;
  size_t tamanho = 0;
  // The final 0 asks for a baseline JPEG, not a progressive one; the search for the FF C0 frame
  // marker in the refusal test relies on it.
  pixWriteMemJpeg(&dados, &tamanho, pix, 90, 0);
  pixDestroy(&pix);
  std::string jpeg(reinterpret_cast<char*>(dados), tamanho);
  lept_free(dados);
  return jpeg;
}

TEST(ServicoOcr, RecusasComStatusEMensagem) {
  const std::string jpeg = jpeg_de_ruido(64, 48);
  std::string enorme = jpeg;  // its frame header claims 20000 × 20000
  const auto sof = enorme.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come two of length and one of precision, so height and width start
  // at offset 5, two big-endian bytes each: 0x4E20 is 20000. The compressed data stays that of 64
  // × 48.
  enorme.replace(sof + 5, 4, std::string("\x4E\x20\x4E\x20", 4));

  struct Caso {
    const char* nome;
    std::string bytes;
    int status;
    const char* trecho;
  };
  const Caso casos[] = {
      {"PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0'), 400,
       "precisa ser uma imagem JPEG"},
      {"text", "isto não é uma foto", 400, "precisa ser uma imagem JPEG"},
      {"empty", "", 400, "precisa ser uma imagem JPEG"},
      {"truncated", jpeg.substr(0, jpeg.size() / 2), 400, "corrompida ou incompleta"},
      {"too many pixels", enorme, 413, "grande demais"},
      {"too many bytes", jpeg + std::string(kMaximoBytesJpeg, '\0'), 413, "grande demais"},
  };
  ServicoOcr servico({1, 8});
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    try {
      servico.extrair(caso.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const ErroOcr& erro) {
      EXPECT_EQ(erro.status(), caso.status);
      EXPECT_NE(std::string(erro.what()).find(caso.trecho), std::string::npos) << erro.what();
    }
  }
  // The worker survives refusals and still reads.
  EXPECT_NO_THROW(servico.extrair(jpeg));
}

TEST(ServicoOcr, PedidosSimultaneosNumServicoNovoCadaUmComSeuDesfecho) {
  // A fresh pool: its four recognisers start together, as the first photos arrive together, and
  // each requester must get the outcome of its own photo.
  const std::string jpeg = jpeg_de_ruido(64, 48);
  struct Caso {
    std::string bytes;
    int status;  // 200: read
    const char* trecho;
  };
  const Caso casos[] = {
      {jpeg, 200, ""},
      {jpeg.substr(0, jpeg.size() / 2), 400, "corrompida ou incompleta"},
      {"isto não é uma foto", 400, "precisa ser uma imagem JPEG"},
      {jpeg + std::string(kMaximoBytesJpeg, '\0'), 413, "grande demais"},
  };
  constexpr int kVoltas = 2;
  // 4 cases × 2 rounds make 8 waiting places, one for each request, so a 503 can't take the place
  // of the expected outcome.
  ServicoOcr servico({4, std::size(casos) * kVoltas});
  std::vector<std::future<std::pair<int, std::string>>> respostas;
  for (int volta = 0; volta < kVoltas; ++volta)
    for (const auto& caso : casos)
      respostas.push_back(std::async(std::launch::async, [&servico, &caso]() -> std::pair<int, std::string> {
        try {
          servico.extrair(caso.bytes);
          return {200, ""};
        } catch (const ErroOcr& erro) {
          return {erro.status(), erro.what()};
        }
      }));
  for (std::size_t i = 0; i < respostas.size(); ++i) {
    // Answers keep the order of the requests, whichever finishes first: i = 5 is the second
    // round's `casos[1]`, the truncated photo.
    const auto& caso = casos[i % std::size(casos)];
    const auto [status, mensagem] = respostas[i].get();
    EXPECT_EQ(status, caso.status) << i;
    EXPECT_NE(mensagem.find(caso.trecho), std::string::npos) << i << ": " << mensagem;
  }
}

TEST(ServicoOcr, SemDadosDeIdiomaCadaFotoRecebeAMensagem) {
  ParametrosOcr sem_dados;
  sem_dados.idiomas = "nao-instalado";
  ServicoOcr servico({1, 4}, sem_dados);
  // The second photo shows that the worker still answers after the first failure, rather than
  // leaving the requester blocked.
  for (int i = 0; i < 2; ++i) {
    try {
      servico.extrair(jpeg_de_ruido(16, 16));
      ADD_FAILURE() << "read without language data";
    } catch (const ErroOcr& erro) {
      EXPECT_EQ(erro.status(), 500);
      EXPECT_EQ(std::string(erro.what()), "O leitor de texto das fotos não está disponível neste servidor.");
    }
  }
}

TEST(ServicoOcr, Base64Estrito) {
  const std::pair<const char*, const char*> validos[] = {
      {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"+/+/AA==", "\xfb\xff\xbf"}};
  for (const auto& [texto, bytes] : validos)
    EXPECT_EQ(decodificar_base64(texto).substr(0, std::strlen(bytes)), bytes) << texto;
  // The fourth byte is zero, which the C string above can't express, so the size proves it was
  // decoded.
  EXPECT_EQ(decodificar_base64("+/+/AA==").size(), 4u);
  // Covers wrong length, missing or misplaced padding, white space, data after the padding and the
  // URL-safe alphabet.
  for (const char* invalido : {"", "Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg==", "Zm-_", "=Zg="}) {
    try {
      decodificar_base64(invalido);
      ADD_FAILURE() << "accepted " << invalido;
    } catch (const ErroOcr& erro) {
      EXPECT_EQ(erro.status(), 400) << invalido;
    }
  }
}

TEST(ServicoOcr, AlemDaEsperaRecusaNaHora) {
  // One worker, one waiting place; noise keeps Tesseract busy for a good while.
  const std::string jpeg = jpeg_de_ruido(500, 500);
  ServicoOcr servico({1, 1});
  std::vector<std::future<int>> resultados;
  for (int i = 0; i < 4; ++i)
    resultados.push_back(std::async(std::launch::async, [&] {
      try {
        servico.extrair(jpeg);
        return 200;
      } catch (const ErroOcr& erro) {
        EXPECT_EQ(std::string(erro.what()), kOcupado);
        return erro.status();
      }
    }));
  std::map<int, int> contagem;
  for (auto& r : resultados) ++contagem[r.get()];
  // The split depends on timing, so only its limits are checked: a late thread may find a place
  // free again, and an early burst may fill the line before the worker takes its first photo.
  EXPECT_GE(contagem[503], 1);
  EXPECT_GE(contagem[200], 1);
  // Rules out any other status, since absent keys count as 0.
  EXPECT_EQ(contagem[200] + contagem[503], 4);
}

}  // namespace
}  // namespace lumaris::servidor::ocr
