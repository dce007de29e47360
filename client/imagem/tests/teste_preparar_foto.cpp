// The photo preparation against the Python imaging library, which defines the pixels expected:
// tests/referencia_pil.py writes the photos and what that library makes of each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "imagem/preparar_foto.h"
#include "lumaris_teste/servidor_local.h"

namespace lumaris::imagem {
namespace {

std::string ler(const std::filesystem::path& caminho) {
  std::ifstream arquivo(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

// Pixels without the decoder's spare byte.
std::string pixels(const ImagemRgb& imagem) {
  return std::string(reinterpret_cast<const char*>(imagem.pixels.data()),
                     static_cast<std::size_t>(imagem.largura) * imagem.altura * 3);
}

// How many bytes differ, and by how much at most: a failure message that says how wrong.
std::string diferenca(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  std::size_t diferentes = 0;
  int maior = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    diferentes += d != 0;
    maior = std::max(maior, d);
  }
  return std::to_string(diferentes) + " bytes differ, by up to " + std::to_string(maior);
}

class PrepararFoto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pasta_ = new teste::PastaTemporaria();
    const std::string comando =
        std::string("/usr/bin/python3 ") + LUMARIS_REFERENCIA_PIL + " " + pasta_->caminho().string();
    const int rc = std::system(comando.c_str());
    disponivel_ = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    if (!(WIFEXITED(rc) && (WEXITSTATUS(rc) == 0 || WEXITSTATUS(rc) == 77)))
      FAIL() << "referencia_pil.py failed";
  }
  static void TearDownTestSuite() {
    delete pasta_;
    pasta_ = nullptr;
  }
  void SetUp() override {
    if (!disponivel_) GTEST_SKIP() << "python3-pil is not installed; nothing to compare with";
  }
  static std::filesystem::path arquivo(const std::string& nome) { return pasta_->caminho() / nome; }

  static inline teste::PastaTemporaria* pasta_ = nullptr;
  static inline bool disponivel_ = false;
};

TEST_F(PrepararFoto, MesmosPixelsQueABibliotecaDeReferencia) {
  struct Caso {
    const char* nome;
    int largura, altura;  // after the reduction
  };
  const Caso casos[] = {
      {"exata_1600x1200.png", 1600, 1200},       // at the limit: only re-encoded
      {"larga_1601x1200.jpg", 1600, 1199},       // truncation, not rounding
      {"trunca_2156x1000.png", 1599, 742},       // 2156 × (1600 / 2156) is just below 1600
      {"retrato_3000x4000.jpg", 1200, 1600},     // the longest side is the height
      {"transparente_1800x900.png", 1600, 800},  // alpha dropped, colour kept where alpha is 0
      {"paleta_1700x1000.png", 1600, 941},       // palette with a transparent entry
      {"cinza_2000x1500.jpg", 1600, 1200},       // greyscale JPEG
      {"cmyk_1700x1300.jpg", 1600, 1223},        // Adobe CMYK JPEG
      {"cinza_alfa_640x480.png", 640, 480},      // grey with alpha, small
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const ImagemRgb original = decodificar(ler(arquivo(caso.nome)));
    EXPECT_EQ(pixels(original), ler(arquivo(std::string(caso.nome) + ".orig.rgb")))
        << "decoded: " << diferenca(pixels(original), ler(arquivo(std::string(caso.nome) + ".orig.rgb")));

    const auto [largura, altura] = tamanho_reduzido(original.largura, original.altura);
    EXPECT_EQ(largura, caso.largura);
    EXPECT_EQ(altura, caso.altura);
    const ImagemRgb reduzida = redimensionar(original, largura, altura);
    const std::string esperado = ler(arquivo(std::string(caso.nome) + ".rgb"));
    EXPECT_TRUE(pixels(reduzida) == esperado) << "reduced: " << diferenca(pixels(reduzida), esperado);
    // The same while decoding, the horizontal pass overlapping the decoder.
    const ImagemRgb na_decodificacao = decodificar_reduzida(ler(arquivo(caso.nome)));
    EXPECT_TRUE(pixels(na_decodificacao) == esperado)
        << "reduced while decoding: " << diferenca(pixels(na_decodificacao), esperado);

    // The JPEG that is sent decodes to the same pixels as the one that library writes.
    const std::string jpeg = codificar_jpeg(reduzida);
    const ImagemRgb nosso = decodificar(jpeg);
    const ImagemRgb dela = decodificar(ler(arquivo(std::string(caso.nome) + ".pil.jpg")));
    EXPECT_EQ(nosso.largura, caso.largura);
    EXPECT_EQ(nosso.altura, caso.altura);
    EXPECT_TRUE(pixels(nosso) == pixels(dela)) << "JPEG: " << diferenca(pixels(nosso), pixels(dela));
  }
  // The whole road from the file, once: the same bytes as the steps above.
  const ImagemRgb larga = decodificar(ler(arquivo("larga_1601x1200.jpg")));
  EXPECT_EQ(preparar_foto(arquivo("larga_1601x1200.jpg")), codificar_jpeg(redimensionar(larga, 1600, 1199)));
}

TEST_F(PrepararFoto, ArquivosRuinsDaoMensagemClara) {
  struct Caso {
    const char* nome;
    const char* trecho;
  };
  const Caso casos[] = {
      {"texto.jpg", "não é uma foto em JPEG ou PNG"},  // the name says JPEG, the content does not
      {"vazia.png", "não é uma foto em JPEG ou PNG"},
      {"cortada.jpg", "corrompida ou incompleta"},
      {"cortada.png", "corrompida ou incompleta"},
      {"fina_1x2000.png", "estreita demais (1 × 2000 pixels)"},
      {"enorme_20000x20000.png", "grande demais (20000 × 20000 pixels)"},
      {"enorme_20000x20000.jpg", "grande demais (20000 × 20000 pixels)"},
      {"nao_existe.jpg", "Não foi possível abrir o arquivo escolhido."},
      {".", "Não foi possível abrir o arquivo escolhido."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    try {
      preparar_foto(arquivo(caso.nome));
      ADD_FAILURE() << "accepted";
    } catch (const ErroImagem& erro) {
      EXPECT_NE(std::string(erro.what()).find(caso.trecho), std::string::npos) << erro.what();
    }
  }
}

TEST(Base64, AlfabetoEPreenchimento) {
  const std::pair<std::string, std::string> casos[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
  };
  for (const auto& [bytes, esperado] : casos) EXPECT_EQ(base64(bytes), esperado);
}

}  // namespace
}  // namespace lumaris::imagem
