#include "ocr/reconhecedor.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <array>
#include <mutex>

namespace lumaris::servidor::ocr {

namespace {

constexpr const char* kNaoBase64 = "A foto precisa chegar como texto em Base64.";
constexpr const char* kNaoJpeg = "A foto precisa ser uma imagem JPEG.";
constexpr const char* kIlegivel = "A foto enviada está corrompida ou incompleta.";
constexpr const char* kGrandeDemais = "A foto é grande demais: o limite é de 10 MB e 25 milhões de pixels.";

struct LiberarPix {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, LiberarPix>;

Pix exigir(PIX* pix) {
  if (!pix) throw ErroOcr(500, "Não foi possível preparar a foto para a leitura.");
  return Pix(pix);
}

Pix decodificar_jpeg(const std::string& jpeg) {
  if (jpeg.size() > kMaximoBytesJpeg) throw ErroOcr(413, kGrandeDemais);
  const auto* dados = reinterpret_cast<const l_uint8*>(jpeg.data());
  l_int32 formato = 0, largura = 0, altura = 0;
  if (jpeg.size() < 3 || dados[0] != 0xFF || dados[1] != 0xD8 || dados[2] != 0xFF ||
      pixReadHeaderMem(dados, jpeg.size(), &formato, &largura, &altura, nullptr, nullptr, nullptr) != 0 ||
      formato != IFF_JFIF_JPEG)
    throw ErroOcr(400, kNaoJpeg);
  if (static_cast<std::size_t>(largura) * static_cast<std::size_t>(altura) > kMaximoPixels)
    throw ErroOcr(413, kGrandeDemais);
  l_int32 avisos = 0;
  PIX* pix = pixReadMemJpeg(dados, jpeg.size(), 0, 1, &avisos, 0);
  if (!pix || avisos > 0) {
    pixDestroy(&pix);
    throw ErroOcr(400, kIlegivel);
  }
  return Pix(pix);
}

// Grey, dark text on white, upright, ruled lines and frames gone, with a white margin.
Pix preparar(PIX* foto, const ParametrosOcr& p) {
  // The darkest channel: coloured marker and ink are dark in at least one channel, paper and
  // chalk light in all, so it gives more contrast than luminance (chalk 15 % → 10 %, glare 9.3 →
  // 8.9 % character error on the sample photos).
  Pix cinza = exigir(pixGetDepth(foto) == 32 ? pixConvertRGBToGrayMinMax(foto, L_CHOOSE_MIN)
                                             : pixConvertTo8(foto, 0));
  const int largura = pixGetWidth(cinza.get()), altura = pixGetHeight(cinza.get());
  BOX* caixa = boxCreate(largura / 4, altura / 4, std::max(largura / 2, 1), std::max(altura / 2, 1));
  Pix centro(pixClipRectangle(cinza.get(), caixa, nullptr));
  boxDestroy(&caixa);
  l_float32 media = 255;
  if (centro) pixGetAverageMasked(centro.get(), nullptr, 0, 0, 1, L_MEAN_ABSVAL, &media);
  if (media < p.limiar_centro_escuro) pixInvert(cinza.get(), cinza.get());
  Pix normalizada = exigir(pixContrastNorm(nullptr, cinza.get(), p.ladrilho_contraste, p.ladrilho_contraste,
                                           p.diferenca_minima, p.suavizacao, p.suavizacao));
  Pix reta = exigir(pixDeskew(normalizada.get(), 0));

  // A closing along a line keeps only the dark runs longer than it (lines, frames); lightening the
  // image by them removes them and leaves the letters.
  const int n = p.comprimento_linha;
  Pix horizontais = exigir(pixCloseGray(reta.get(), n, 1));
  Pix verticais = exigir(pixCloseGray(reta.get(), 1, n));
  Pix linhas = exigir(pixMinOrMax(nullptr, horizontais.get(), verticais.get(), L_CHOOSE_MIN));
  pixInvert(linhas.get(), linhas.get());
  pixAddGray(reta.get(), reta.get(), linhas.get());

  return exigir(pixAddBorder(reta.get(), p.borda, 255));
}

// Tesseract keeps part of its parameters in one table for the whole process, and its start writes
// there (debug_file is one of them): two recognisers must not start or end at the same time.
std::mutex& mutex_dos_parametros() {
  static std::mutex mutex;
  return mutex;
}

std::string aparar(std::string texto) {
  const char* brancos = " \t\r\n\f\v";
  const auto fim = texto.find_last_not_of(brancos);
  if (fim == std::string::npos) return {};
  texto.erase(fim + 1);
  return texto.substr(texto.find_first_not_of(brancos));
}

}  // namespace

Reconhecedor::Reconhecedor(const ParametrosOcr& parametros) : parametros_(parametros) {
  std::lock_guard trava(mutex_dos_parametros());
  api_ = std::make_unique<tesseract::TessBaseAPI>();
  if (api_->Init(nullptr, parametros_.idiomas) != 0) {
    api_.reset();  // its end, too, while the parameters are ours
    throw ErroOcr(500, "O leitor de texto das fotos não está disponível neste servidor.");
  }
  api_->SetPageSegMode(static_cast<tesseract::PageSegMode>(parametros_.segmentacao));
  // Tesseract's diagnostics ("Estimating resolution as ...") are not the operator's business.
  // The setting is the process's, read by every recogniser while it reads: written once.
  static std::once_flag diagnosticos;
  std::call_once(diagnosticos, [this] { api_->SetVariable("debug_file", "/dev/null"); });
}

Reconhecedor::~Reconhecedor() {
  std::lock_guard trava(mutex_dos_parametros());
  api_->End();
  api_.reset();
}

std::string Reconhecedor::reconhecer(const std::string& jpeg) {
  Pix foto = decodificar_jpeg(jpeg);
  Pix pagina = preparar(foto.get(), parametros_);
  api_->SetImage(pagina.get());
  std::unique_ptr<char[]> texto(api_->GetUTF8Text());
  api_->Clear();
  return texto ? aparar(texto.get()) : std::string();
}

std::string decodificar_base64(const std::string& texto) {
  static const std::array<int, 256> valores = [] {
    std::array<int, 256> v{};
    v.fill(-1);
    const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alfabeto.size(); ++i)
      v[static_cast<unsigned char>(alfabeto[i])] = static_cast<int>(i);
    return v;
  }();
  if (texto.empty() || texto.size() % 4 != 0) throw ErroOcr(400, kNaoBase64);
  std::size_t preenchimento = 0;
  if (texto.back() == '=') preenchimento = texto[texto.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(texto.size() / 4 * 3);
  for (std::size_t i = 0; i < texto.size(); i += 4) {
    std::uint32_t bloco = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const bool no_fim = i + 4 == texto.size() && j >= 4 - preenchimento;
      const int v = no_fim ? 0 : valores[static_cast<unsigned char>(texto[i + j])];
      if (v < 0) throw ErroOcr(400, kNaoBase64);
      bloco = bloco << 6 | static_cast<std::uint32_t>(v);
    }
    bytes += static_cast<char>(bloco >> 16);
    bytes += static_cast<char>((bloco >> 8) & 0xFF);
    bytes += static_cast<char>(bloco & 0xFF);
  }
  bytes.resize(bytes.size() - preenchimento);
  return bytes;
}

}  // namespace lumaris::servidor::ocr
