/*
 * Carries a photo file through to the JPEG bytes to be sent. preparar_foto loads the whole file
 * into memory, then chains the reducing decoder, which takes its target size from
 * tamanho_reduzido, and the JPEG encoder. base64 is a separate step that the caller applies to the
 * result.
 */
#include "imagem/preparar_foto.h"

#include <fstream>
#include <iterator>

namespace lumaris::imagem {

namespace {
// A compressed photo of kMaximoPixels is far below this; anything larger is not read at all.
constexpr std::uintmax_t kMaximoArquivo = 256ull * 1024 * 1024;
}  // namespace

std::pair<int, int> tamanho_reduzido(int largura, int altura) {
  const int maior = std::max(largura, altura);
  if (maior <= kLadoMaximo) return {largura, altura};
  const double escala = static_cast<double>(kLadoMaximo) / maior;
  const int nova_largura = static_cast<int>(largura * escala);
  const int nova_altura = static_cast<int>(altura * escala);
  // A 1 × 2000 photo scales by 0.8, so its width truncates to 0, which calcular would then divide
  // by.
  if (nova_largura == 0 || nova_altura == 0)
    throw ErroImagem("A foto é estreita demais (" + std::to_string(largura) + " × " + std::to_string(altura) +
                     " pixels) para ser reduzida.");
  return {nova_largura, nova_altura};
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string saida;
  saida.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Through unsigned char, since a signed char of 0xFB would sign-extend and push v >> 18 past the
  // alphabet.
  auto byte = [&](std::size_t j) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[j])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    saida += kAlfabeto[v >> 18];
    saida += kAlfabeto[(v >> 12) & 63];
    saida += kAlfabeto[(v >> 6) & 63];
    saida += kAlfabeto[v & 63];
  }
  if (const std::size_t resto = bytes.size() - i; resto > 0) {
    // Absent bytes count as zero bits: "f" (0x66) gives v = 0x660000, indices 25 and 32, hence
    // "Zg==".
    const std::uint32_t v = byte(i) << 16 | (resto == 2 ? byte(i + 1) << 8 : 0);
    saida += kAlfabeto[v >> 18];
    saida += kAlfabeto[(v >> 12) & 63];
    saida += resto == 2 ? kAlfabeto[(v >> 6) & 63] : '=';
    saida += '=';
  }
  return saida;
}

std::string preparar_foto(const std::filesystem::path& caminho) {
  std::error_code erro;
  const auto tamanho = std::filesystem::file_size(caminho, erro);
  // On failure file_size returns the largest uintmax_t, so without !erro a missing file would be
  // reported as too large.
  if (!erro && tamanho > kMaximoArquivo)
    throw ErroImagem("O arquivo escolhido é grande demais para uma foto.");
  std::ifstream arquivo(caminho, std::ios::binary);
  if (erro || !arquivo) throw ErroImagem("Não foi possível abrir o arquivo escolhido.");
  const std::string bytes{std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
  if (arquivo.bad()) throw ErroImagem("Não foi possível ler o arquivo escolhido.");

  return codificar_jpeg(decodificar_reduzida(bytes));
}

}  // namespace lumaris::imagem
