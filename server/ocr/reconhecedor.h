// Text recognition of a photo of a board or a notebook: the JPEG is decoded from memory only,
// cleaned up for Tesseract, and read with Portuguese and English data.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace lumaris::servidor::ocr {

// A refusal or failure with the HTTP status to answer and a message for the student.
class ErroOcr : public std::runtime_error {
 public:
  ErroOcr(int status, const std::string& mensagem) : std::runtime_error(mensagem), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Everything that shapes the result, in one place. Measured on the sample board photos: line
// removal and segmentation as one block matter most (handwriting on ruled paper 46 % → 22 %
// character error), grey by the darkest channel next (chalk 15 % → 10 %).
struct ParametrosOcr {
  const char* idiomas = "por+eng";
  // The middle half of each side decides whether the board is dark (then it is inverted).
  int limiar_centro_escuro = 128;
  // Leptonica's contrast normalisation: tile size, minimum difference, smoothing.
  int ladrilho_contraste = 50;
  int diferenca_minima = 55;
  int suavizacao = 2;
  // Dark straight runs at least this long (pixels) are ruled lines or a board's frame, not text.
  int comprimento_linha = 61;
  // White margin around the page, so that text at the edge is read.
  int borda = 20;
  // Tesseract's page segmentation: 6, one uniform block of text.
  int segmentacao = 6;
};

inline constexpr ParametrosOcr kParametrosOcr{};

// The largest photo accepted: bytes of the JPEG and pixels it holds.
inline constexpr std::size_t kMaximoBytesJpeg = 10 * 1024 * 1024;
inline constexpr std::size_t kMaximoPixels = 25'000'000;

// One Tesseract instance (about 270 ms and 96 MB to start); not for two threads at once. Several
// may read side by side, but they start and end one at a time in the process.
class Reconhecedor {
 public:
  // Throws ErroOcr 500 when the language data is missing.
  explicit Reconhecedor(const ParametrosOcr& parametros = kParametrosOcr);
  ~Reconhecedor();
  Reconhecedor(const Reconhecedor&) = delete;
  Reconhecedor& operator=(const Reconhecedor&) = delete;

  // The text of a JPEG photo, surrounding blanks trimmed; ErroOcr 400/413 for what is not one.
  std::string reconhecer(const std::string& jpeg);

 private:
  ParametrosOcr parametros_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) to bytes; ErroOcr 400 otherwise.
std::string decodificar_base64(const std::string& texto);

}  // namespace lumaris::servidor::ocr
