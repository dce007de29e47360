// The photo a student picks, turned into what the text-recognition call sends: decoded by its
// content, RGB, reduced so that no side exceeds 1600 pixels, JPEG quality 80, Base64. No wx here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumaris::imagem {

// A failure whose message is ready for the status line.
class ErroImagem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kLadoMaximo = 1600;
inline constexpr int kQualidadeJpeg = 80;
// Checked against the file's header, before any pixel is decoded: 64 million pixels hold a
// 200-megapixel phone photo's usual 50-megapixel output with room, and cost at most 192 MB.
inline constexpr std::uint64_t kMaximoPixels = 64'000'000;

// 8-bit RGB, rows top to bottom, three bytes a pixel, no padding between rows.
struct ImagemRgb {
  int largura = 0;
  int altura = 0;
  std::vector<std::uint8_t> pixels;
};

// JPEG (greyscale, RGB, CMYK) or PNG (any colour type and depth), told apart by the first bytes.
// Alpha is dropped without blending, palette and grey expand to RGB, orientation tags are ignored.
ImagemRgb decodificar(const std::string& bytes);

// Told, on the decoding thread, how many rows of `imagem` (from the top) are final; the size and
// the buffer are set before the first call and the last call has every row.
using LinhasProntas = std::function<void(const ImagemRgb& imagem, int linhas)>;
// decodificar into a caller's image, reporting progress.
void decodificar_em(const std::string& bytes, ImagemRgb& imagem, const LinhasProntas& linhas_prontas);

// The size after the reduction: unchanged when the longest side is at most kLadoMaximo, otherwise
// each side times kLadoMaximo / longest side, truncated. Throws ErroImagem when a side becomes 0.
std::pair<int, int> tamanho_reduzido(int largura, int altura);

// Antialiased bicubic (Keys, a = -0.5) with the kernel widened by the reduction factor, in 22-bit
// fixed point, horizontal pass first; the same pixels as the Python imaging library's BICUBIC.
ImagemRgb redimensionar(const ImagemRgb& origem, int largura, int altura);

// decodificar, tamanho_reduzido and redimensionar in one, with the same pixels; the horizontal
// pass runs on other threads while the decoder is still at work on the rows below.
ImagemRgb decodificar_reduzida(const std::string& bytes);

// Baseline JPEG, 4:2:0, accurate integer DCT.
std::string codificar_jpeg(const ImagemRgb& imagem, int qualidade = kQualidadeJpeg);

// RFC 4648 alphabet with "=" padding, no line breaks.
std::string base64(const std::string& bytes);

// Reads the file and returns the JPEG that the call sends (before Base64).
std::string preparar_foto(const std::filesystem::path& caminho);

}  // namespace lumaris::imagem
