// Two-pass separable resampling in fixed point. The coefficients, their rounding, the rows the
// horizontal pass covers and the clipping follow the Python imaging library's BICUBIC resize
// step by step, so that both give the same pixels; only the loops differ (vectors, threads).
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "imagem/preparar_foto.h"

namespace lumaris::imagem {

namespace {

constexpr int kBitsPrecisao = 22;
constexpr double kSuporteBicubico = 2.0;

// A version of the loops per vector extension, chosen once by the loader. Under ThreadSanitizer
// only the plain one: the loader runs the chooser before the sanitizer has started, and the
// sanitizer's hooks in it crash the program at start.
#ifdef __SANITIZE_THREAD__
#define LUMARIS_POR_PROCESSADOR
#else
#define LUMARIS_POR_PROCESSADOR __attribute__((target_clones("avx2", "sse4.1", "default")))
#endif

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Palavras4 = std::uint32_t __attribute__((vector_size(16)));
using Pixel32 = std::int32_t __attribute__((vector_size(16)));
using DoisPixels32 = std::int32_t __attribute__((vector_size(32)));

// Four bytes widened to four 32-bit lanes; one shuffle (pmovzxbd, or two unpacks on plain SSE2).
inline Pixel32 alargar(const std::uint8_t* p) {
  std::uint32_t quatro;
  std::memcpy(&quatro, p, 4);
  const Bytes16 bytes = reinterpret_cast<Bytes16>(Palavras4{quatro, 0, 0, 0});
  const Bytes16 zero = {};
  return reinterpret_cast<Pixel32>(
      __builtin_shuffle(bytes, zero, Bytes16{0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16}));
}

double bicubico(double x) {
  constexpr double a = -0.5;
  if (x < 0.0) x = -x;
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
  if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
  return 0.0;
}

// For each output position: the first source index, how many follow, and their weights.
struct Coeficientes {
  int largura_janela = 0;
  std::vector<int> inicio;
  std::vector<int> quantos;
  std::vector<std::int32_t> pesos;  // largura_janela per output position
};

Coeficientes calcular(int tamanho_origem, int tamanho_destino) {
  const double escala = static_cast<double>(tamanho_origem) / tamanho_destino;
  const double escala_filtro = std::max(escala, 1.0);
  const double suporte = kSuporteBicubico * escala_filtro;
  Coeficientes c;
  c.largura_janela = static_cast<int>(std::ceil(suporte)) * 2 + 1;
  c.inicio.resize(tamanho_destino);
  c.quantos.resize(tamanho_destino);
  c.pesos.assign(static_cast<std::size_t>(tamanho_destino) * c.largura_janela, 0);
  std::vector<double> k(c.largura_janela);
  for (int xx = 0; xx < tamanho_destino; ++xx) {
    const double centro = (xx + 0.5) * escala;
    const int xmin = std::max(static_cast<int>(centro - suporte + 0.5), 0);
    const int xmax = std::min(static_cast<int>(centro + suporte + 0.5), tamanho_origem) - xmin;
    double soma = 0.0;
    for (int x = 0; x < xmax; ++x) {
      k[x] = bicubico((x + xmin - centro + 0.5) / escala_filtro);
      soma += k[x];
    }
    for (int x = 0; x < xmax; ++x) {
      const double peso = (soma != 0.0 ? k[x] / soma : k[x]) * (1 << kBitsPrecisao);
      c.pesos[static_cast<std::size_t>(xx) * c.largura_janela + x] =
          static_cast<std::int32_t>(peso < 0 ? peso - 0.5 : peso + 0.5);
    }
    c.inicio[xx] = xmin;
    c.quantos[xx] = xmax;
  }
  return c;
}

inline std::uint8_t cortar(std::int32_t v) {
  v >>= kBitsPrecisao;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Rows [de, ate) of the intermediate image from source rows offset by `primeira`.
LUMARIS_POR_PROCESSADOR void horizontal(const ImagemRgb& origem, int primeira, const Coeficientes& c,
                                        ImagemRgb& destino, int de, int ate) {
  const std::size_t linha_origem = static_cast<std::size_t>(origem.largura) * 3;
  const std::size_t linha_destino = static_cast<std::size_t>(destino.largura) * 3;
  constexpr std::int32_t meio = 1 << (kBitsPrecisao - 1);
  int y = de;
  // Two rows at a time share each weight: one 8-lane multiply (AVX2) serves both.
  for (; y + 1 < ate; y += 2) {
    const std::uint8_t* entrada = origem.pixels.data() + linha_origem * (y + primeira);
    std::uint8_t* saida = destino.pixels.data() + linha_destino * y;
    for (int xx = 0; xx < destino.largura; ++xx) {
      const std::int32_t* k = &c.pesos[static_cast<std::size_t>(xx) * c.largura_janela];
      const std::uint8_t* p = entrada + static_cast<std::size_t>(c.inicio[xx]) * 3;
      DoisPixels32 soma = {meio, meio, meio, 0, meio, meio, meio, 0};
      for (int x = 0; x < c.quantos[xx]; ++x)
        soma += __builtin_shufflevector(alargar(p + x * 3), alargar(p + linha_origem + x * 3), 0, 1, 2, 3, 4,
                                        5, 6, 7) *
                k[x];
      for (int canal = 0; canal < 3; ++canal) {
        saida[xx * 3 + canal] = cortar(soma[canal]);
        saida[linha_destino + xx * 3 + canal] = cortar(soma[4 + canal]);
      }
    }
  }
  for (; y < ate; ++y) {
    const std::uint8_t* entrada = origem.pixels.data() + linha_origem * (y + primeira);
    std::uint8_t* saida = destino.pixels.data() + linha_destino * y;
    for (int xx = 0; xx < destino.largura; ++xx) {
      const std::int32_t* k = &c.pesos[static_cast<std::size_t>(xx) * c.largura_janela];
      const std::uint8_t* p = entrada + static_cast<std::size_t>(c.inicio[xx]) * 3;
      Pixel32 soma = {meio, meio, meio, 0};
      // Reads the next pixel's first byte too (every buffer has a spare byte); its lane is unused.
      for (int x = 0; x < c.quantos[xx]; ++x) soma += alargar(p + x * 3) * k[x];
      for (int canal = 0; canal < 3; ++canal) saida[xx * 3 + canal] = cortar(soma[canal]);
    }
  }
}

LUMARIS_POR_PROCESSADOR void vertical(const ImagemRgb& origem, const Coeficientes& c, int primeira,
                                      ImagemRgb& destino, int de, int ate) {
  const std::size_t linha = static_cast<std::size_t>(destino.largura) * 3;
  std::vector<std::int32_t> soma(linha);
  for (int yy = de; yy < ate; ++yy) {
    std::fill(soma.begin(), soma.end(), 1 << (kBitsPrecisao - 1));
    const std::int32_t* k = &c.pesos[static_cast<std::size_t>(yy) * c.largura_janela];
    for (int y = 0; y < c.quantos[yy]; ++y) {
      // Restrict: bytes may alias anything, and without it the loop stays scalar.
      const std::uint8_t* __restrict entrada = origem.pixels.data() + linha * (c.inicio[yy] - primeira + y);
      const std::int32_t peso = k[y];
      std::int32_t* __restrict s = soma.data();
      for (std::size_t i = 0; i < linha; ++i) s[i] += entrada[i] * peso;
    }
    std::uint8_t* __restrict saida = destino.pixels.data() + linha * yy;
    const std::int32_t* __restrict s = soma.data();
    for (std::size_t i = 0; i < linha; ++i) saida[i] = cortar(s[i]);
  }
}

// Splits [0, total) into bands, one thread each; small jobs stay on the calling thread.
template <typename Tarefa>
void em_faixas(int total, std::size_t trabalho, Tarefa tarefa) {
  const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  const int faixas = static_cast<int>(std::min<std::size_t>({4, nucleos, trabalho / 2'000'000 + 1}));
  if (faixas <= 1) return tarefa(0, total);
  std::vector<std::jthread> threads;
  for (int i = 1; i < faixas; ++i)
    threads.emplace_back(tarefa, static_cast<int>(static_cast<long long>(total) * i / faixas),
                         static_cast<int>(static_cast<long long>(total) * (i + 1) / faixas));
  tarefa(0, static_cast<int>(total / faixas));
}

ImagemRgb nova(int largura, int altura) {
  ImagemRgb imagem;
  imagem.largura = largura;
  imagem.altura = altura;
  imagem.pixels.resize(static_cast<std::size_t>(largura) * altura * 3 + 1);
  return imagem;
}

// The horizontal pass of a reduction while the source is being decoded: workers take bands of
// intermediate rows as soon as the source rows they read are final.
class PassoHorizontalEmCurso {
 public:
  PassoHorizontalEmCurso(const ImagemRgb& origem, int largura, int altura)
      : origem_(origem),
        ch_(calcular(origem.largura, largura)),
        cv_(calcular(origem.altura, altura)),
        primeira_(cv_.inicio.front()),
        intermediaria_(nova(largura, cv_.inicio.back() + cv_.quantos.back() - primeira_)) {
    const unsigned nucleos = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < std::min(3u, nucleos - 1); ++i)
      trabalhadores_.emplace_back([this] { trabalhar(); });
  }
  // Joins the workers; they may still be reading the source.
  ~PassoHorizontalEmCurso() { encerrar(); }

  void linhas_prontas(int linhas) {
    {
      std::lock_guard trava(mutex_);
      prontas_ = std::clamp(linhas - primeira_, 0, intermediaria_.altura);
    }
    chegaram_.notify_all();
  }

  // Once every source row is final: the vertical pass, on the calling thread's helpers.
  ImagemRgb terminar(int largura, int altura) {
    encerrar();
    ImagemRgb destino = nova(largura, altura);
    em_faixas(altura, static_cast<std::size_t>(altura) * largura * cv_.largura_janela,
              [&](int de, int ate) { vertical(intermediaria_, cv_, primeira_, destino, de, ate); });
    return destino;
  }

 private:
  static constexpr int kFaixa = 16;

  void trabalhar() {
    for (;;) {
      int de = 0, ate = 0;
      {
        std::unique_lock trava(mutex_);
        chegaram_.wait(trava, [this] { return parar_ || prontas_ > proxima_; });
        if (prontas_ <= proxima_) return;
        de = proxima_;
        ate = std::min(prontas_, proxima_ + kFaixa);
        proxima_ = ate;
      }
      horizontal(origem_, primeira_, ch_, intermediaria_, de, ate);
    }
  }

  void encerrar() {
    {
      std::lock_guard trava(mutex_);
      parar_ = true;
    }
    chegaram_.notify_all();
    // Rows made ready before the stop are still taken: a worker leaves only when none is left.
    trabalhadores_.clear();
  }

  const ImagemRgb& origem_;
  const Coeficientes ch_;
  const Coeficientes cv_;
  const int primeira_;
  ImagemRgb intermediaria_;
  std::mutex mutex_;
  std::condition_variable chegaram_;
  int prontas_ = 0;  // intermediate rows whose source rows are final
  int proxima_ = 0;  // the next intermediate row no worker has taken
  bool parar_ = false;
  std::vector<std::jthread> trabalhadores_;
};

}  // namespace

ImagemRgb decodificar_reduzida(const std::string& bytes) {
  ImagemRgb origem;
  // Declared after `origem`, so that on a failure its workers stop before the source goes away.
  std::optional<PassoHorizontalEmCurso> passo;
  int largura = 0, altura = 0;
  decodificar_em(bytes, origem, [&](const ImagemRgb& imagem, int linhas) {
    if (largura == 0) {
      std::tie(largura, altura) = tamanho_reduzido(imagem.largura, imagem.altura);
      // Only a change of width has a horizontal pass to overlap with the decoding.
      if (largura != imagem.largura) passo.emplace(imagem, largura, altura);
    }
    if (passo) passo->linhas_prontas(linhas);
  });
  if (passo) return passo->terminar(largura, altura);
  if (largura == origem.largura && altura == origem.altura) return origem;
  return redimensionar(origem, largura, altura);
}

ImagemRgb redimensionar(const ImagemRgb& origem, int largura, int altura) {
  if (largura == origem.largura && altura == origem.altura) return origem;
  const Coeficientes ch = calcular(origem.largura, largura);
  const Coeficientes cv = calcular(origem.altura, altura);
  // Only the source rows that some output row uses go through the horizontal pass.
  const int primeira = cv.inicio.front();
  const int ultima = cv.inicio.back() + cv.quantos.back();

  const ImagemRgb* fonte = &origem;
  ImagemRgb intermediaria;
  int deslocamento = 0;
  if (largura != origem.largura) {
    intermediaria = nova(largura, ultima - primeira);
    em_faixas(intermediaria.altura,
              static_cast<std::size_t>(intermediaria.altura) * largura * ch.largura_janela,
              [&](int de, int ate) { horizontal(origem, primeira, ch, intermediaria, de, ate); });
    fonte = &intermediaria;
    deslocamento = primeira;
  }
  if (altura == fonte->altura && deslocamento == 0) return *fonte;
  ImagemRgb destino = nova(largura, altura);
  em_faixas(altura, static_cast<std::size_t>(altura) * largura * cv.largura_janela,
            [&](int de, int ate) { vertical(*fonte, cv, deslocamento, destino, de, ate); });
  return destino;
}

}  // namespace lumaris::imagem
