// JPEG through libjpeg-turbo and PNG through libpng's low-level reader, both from memory.
// Both libraries report errors through callbacks; these throw ErroImagem, which unwinds through
// the C frames (built with unwind tables on every Debian architecture) to the RAII guards below.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <cstring>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "imagem/preparar_foto.h"

namespace lumaris::imagem {

namespace {

// How often the JPEG decoder reports its progress, in rows.
constexpr int kLinhasPorAviso = 32;

// Shared by the JPEG and PNG paths, so callers see the same text whichever library found the
// damage.
constexpr const char* kCorrompida = "A foto está corrompida ou incompleta e não pôde ser lida.";

// The limit is spelled out in the message, while the check uses kMaximoPixels; change the two
// together.
[[noreturn]] void recusar_tamanho(std::uint64_t largura, std::uint64_t altura) {
  throw ErroImagem("A foto é grande demais (" + std::to_string(largura) + " × " + std::to_string(altura) +
                   " pixels); o limite é de 64 milhões de pixels.");
}

// Runs on the header's dimensions before the pixel buffer is allocated, so a small file cannot
// claim a huge one. The product is taken in 64 bits, which two 32-bit sides cannot overflow.
void conferir_tamanho(std::uint64_t largura, std::uint64_t altura) {
  if (largura == 0 || altura == 0) throw ErroImagem(kCorrompida);
  if (largura * altura > kMaximoPixels) recusar_tamanho(largura, altura);
}

// ---- JPEG ----

[[noreturn]] void jpeg_falhou(j_common_ptr) { throw ErroImagem(kCorrompida); }

// A file cut short decodes as grey below the cut; that is a broken photo, not a picture.
void jpeg_aviso(j_common_ptr info, int nivel) {
  // libjpeg passes -1 for warnings and 0 or more for trace messages. Only the premature end of the
  // file is fatal; other warnings are dropped and decoding goes on.
  if (nivel == -1 && info->err->msg_code == JWRN_JPEG_EOF) throw ErroImagem(kCorrompida);
}

// The handlers go in after jpeg_std_error, which fills the table with defaults, and before the
// decompressor is created, so that errors in creation already throw. info.err points into this
// same object, so it must not be copied or moved.
struct Descompressor {
  jpeg_decompress_struct info{};
  jpeg_error_mgr erros{};
  Descompressor() {
    info.err = jpeg_std_error(&erros);
    erros.error_exit = jpeg_falhou;
    erros.emit_message = jpeg_aviso;
    jpeg_create_decompress(&info);
  }
  ~Descompressor() { jpeg_destroy_decompress(&info); }
};

// (x · y + 127.5) / 255 in integers, as the reference library's CMYK conversion does it.
inline int multiplicar_255(int x, int y) {
  // For 200 and 100: t = 20128, t >> 8 = 78, and (78 + 20128) >> 8 = 78, the rounded value of
  // 20000 / 255. For 255 and 255 the result is exactly 255.
  int t = x * y + 128;
  return ((t >> 8) + t) >> 8;
}

void decodificar_jpeg(const std::string& bytes, ImagemRgb& imagem, const LinhasProntas& linhas_prontas) {
  Descompressor d;
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d.info, TRUE);
  conferir_tamanho(d.info.image_width, d.info.image_height);
  // libjpeg turns YCCK into CMYK but offers no conversion from there to RGB, so both kinds are
  // read as CMYK and converted row by row below.
  const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  d.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  d.info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d.info);

  imagem.largura = static_cast<int>(d.info.output_width);
  imagem.altura = static_cast<int>(d.info.output_height);
  const std::size_t linha = static_cast<std::size_t>(imagem.largura) * 3;
  // One spare byte: the resampler reads four bytes at the last pixel.
  imagem.pixels.resize(linha * imagem.altura + 1);
  std::vector<std::uint8_t> cmyk_linha(cmyk ? static_cast<std::size_t>(imagem.largura) * 4 : 0);
  // Adobe's writers store CMYK inverted, and say so with their marker.
  const int inverter = cmyk && d.info.saw_Adobe_marker ? 255 : 0;

  while (d.info.output_scanline < d.info.output_height) {
    const int y = static_cast<int>(d.info.output_scanline);
    // Called before row y is read, so exactly the rows 0 to y - 1 are ready. A photo 70 rows high
    // reports 32, 64 and, after the loop, 70.
    if (linhas_prontas && y % kLinhasPorAviso == 0 && y > 0) linhas_prontas(imagem, y);
    std::uint8_t* destino = imagem.pixels.data() + linha * y;
    if (!cmyk) {
      JSAMPROW linhas[1] = {destino};
      jpeg_read_scanlines(&d.info, linhas, 1);
      continue;
    }
    JSAMPROW linhas[1] = {cmyk_linha.data()};
    jpeg_read_scanlines(&d.info, linhas, 1);
    for (int x = 0; x < imagem.largura; ++x) {
      const std::uint8_t* p = &cmyk_linha[static_cast<std::size_t>(x) * 4];
      // XOR with 255 flips an inverted sample, and XOR with 0 leaves it alone. In an Adobe file, C
      // = 255 and K = 255 mean no ink: both flip to 0, nk is 255, and the channel comes out as 255
      // - 0 = 255.
      const int nk = 255 - (p[3] ^ inverter);
      for (int c = 0; c < 3; ++c) {
        int v = nk - multiplicar_255(p[c] ^ inverter, nk);
        destino[x * 3 + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v);
      }
    }
  }
  jpeg_finish_decompress(&d.info);
  if (linhas_prontas) linhas_prontas(imagem, imagem.altura);
}

// ---- PNG ----

[[noreturn]] void png_falhou(png_structp, png_const_charp) { throw ErroImagem(kCorrompida); }
// Takes the place of libpng's default handler, which prints to stderr; a warning does not stop the
// decoding.
void png_aviso(png_structp, png_const_charp) {}

struct LeituraMemoria {
  const std::string& bytes;
  std::size_t posicao = 0;
};

void png_ler(png_structp png, png_bytep destino, png_size_t tamanho) {
  auto* leitura = static_cast<LeituraMemoria*>(png_get_io_ptr(png));
  // posicao never passes the size, so the subtraction cannot wrap, as adding the requested length
  // might. png_error ends in png_falhou, which throws, so the copy below is not reached.
  if (leitura->bytes.size() - leitura->posicao < tamanho) png_error(png, "truncated");
  std::memcpy(destino, leitura->bytes.data() + leitura->posicao, tamanho);
  leitura->posicao += tamanho;
}

struct LeitorPng {
  png_structp png = nullptr;
  png_infop info = nullptr;
  LeitorPng() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_falhou, png_aviso);
    if (png) info = png_create_info_struct(png);
    if (!png || !info) throw ErroImagem("Sem memória para ler a foto.");
  }
  ~LeitorPng() { png_destroy_read_struct(&png, &info, nullptr); }
};

void decodificar_png(const std::string& bytes, ImagemRgb& imagem, const LinhasProntas& linhas_prontas) {
  LeitorPng l;
  LeituraMemoria leitura{bytes};
  png_set_read_fn(l.png, &leitura, png_ler);
  // Lifts libpng's own limit of a million pixels per side, leaving the decision to
  // conferir_tamanho, which judges the total area.
  png_set_user_limits(l.png, 0x7fffffff, 0x7fffffff);
  png_read_info(l.png, l.info);
  conferir_tamanho(png_get_image_width(l.png, l.info), png_get_image_height(l.png, l.info));

  // Palette, low-depth grey and tRNS expand; 16 bits keep their high byte; alpha goes without
  // blending; grey becomes RGB. Gamma and colour profiles are left as stored.
  png_set_expand(l.png);
  png_set_strip_16(l.png);
  png_set_strip_alpha(l.png);
  png_set_gray_to_rgb(l.png);
  png_set_interlace_handling(l.png);
  // Must follow the transformations above: it updates the row size they produce, which is checked
  // below.
  png_read_update_info(l.png, l.info);

  imagem.largura = static_cast<int>(png_get_image_width(l.png, l.info));
  imagem.altura = static_cast<int>(png_get_image_height(l.png, l.info));
  const std::size_t linha = static_cast<std::size_t>(imagem.largura) * 3;
  // The rows are written straight into the buffer, so any layout other than three bytes per pixel
  // would overrun or misplace them.
  if (png_get_rowbytes(l.png, l.info) != linha) throw ErroImagem(kCorrompida);
  imagem.pixels.resize(linha * imagem.altura + 1);
  std::vector<png_bytep> linhas(imagem.altura);
  for (int y = 0; y < imagem.altura; ++y) linhas[y] = imagem.pixels.data() + linha * y;
  png_read_image(l.png, linhas.data());
  // Reads on to the closing chunk, so a file cut after its pixel data is still refused.
  png_read_end(l.png, nullptr);
  if (linhas_prontas) linhas_prontas(imagem, imagem.altura);
}

// ---- JPEG writer ----

[[noreturn]] void jpeg_escrita_falhou(j_common_ptr) {
  throw ErroImagem("Não foi possível codificar a foto.");
}

// jpeg_mem_dest allocates the output with malloc and leaves it to the caller, hence the free in
// the destructor. This also covers an exception halfway, and a null pointer if nothing was
// allocated.
struct Compressor {
  jpeg_compress_struct info{};
  jpeg_error_mgr erros{};
  unsigned char* saida = nullptr;
  unsigned long tamanho = 0;
  Compressor() {
    info.err = jpeg_std_error(&erros);
    erros.error_exit = jpeg_escrita_falhou;
    jpeg_create_compress(&info);
  }
  ~Compressor() {
    jpeg_destroy_compress(&info);
    std::free(saida);
  }
};

}  // namespace

// The leading bytes decide the format, not a file name. The length is compared first, so empty or
// very short input falls through to the final error.
void decodificar_em(const std::string& bytes, ImagemRgb& imagem, const LinhasProntas& linhas_prontas) {
  static constexpr unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto comeca_com = [&](const unsigned char* assinatura, std::size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), assinatura, n) == 0;
  };
  if (comeca_com(kJpeg, sizeof kJpeg)) return decodificar_jpeg(bytes, imagem, linhas_prontas);
  if (comeca_com(kPng, sizeof kPng)) return decodificar_png(bytes, imagem, linhas_prontas);
  throw ErroImagem("O arquivo escolhido não é uma foto em JPEG ou PNG.");
}

ImagemRgb decodificar(const std::string& bytes) {
  ImagemRgb imagem;
  decodificar_em(bytes, imagem, {});
  return imagem;
}

// Expects at least width × height × 3 bytes in the pixels; a spare byte at the end is not read.
std::string codificar_jpeg(const ImagemRgb& imagem, int qualidade) {
  Compressor c;
  jpeg_mem_dest(&c.info, &c.saida, &c.tamanho);
  c.info.image_width = static_cast<JDIMENSION>(imagem.largura);
  c.info.image_height = static_cast<JDIMENSION>(imagem.altura);
  c.info.input_components = 3;
  c.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c.info);
  jpeg_set_quality(&c.info, qualidade, TRUE);
  c.info.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&c.info, TRUE);
  const std::size_t linha = static_cast<std::size_t>(imagem.largura) * 3;
  while (c.info.next_scanline < c.info.image_height) {
    JSAMPROW linhas[1] = {const_cast<JSAMPLE*>(imagem.pixels.data() + linha * c.info.next_scanline)};
    jpeg_write_scanlines(&c.info, linhas, 1);
  }
  // Flushes the last data and sets the final size, so it must come before the copy. The string is
  // built before the guard frees the buffer.
  jpeg_finish_compress(&c.info);
  return std::string(reinterpret_cast<const char*>(c.saida), c.tamanho);
}

}  // namespace lumaris::imagem
