#include "backend/lista_json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumaris::servidor {

namespace {

constexpr std::string_view kSubstituto = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `resto`, or how many of its
// bytes were read before it broke (at least 1) with `valida` false.
std::size_t sequencia_utf8(std::string_view resto, bool& valida) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(resto[i]); };
  const unsigned char lider = byte(0);
  std::size_t tamanho = 0;
  unsigned char minimo = 0x80, maximo = 0xBF;  // the range of the second byte
  if (lider >= 0xC2 && lider <= 0xDF) {
    tamanho = 2;
  } else if (lider >= 0xE0 && lider <= 0xEF) {
    tamanho = 3;
    if (lider == 0xE0) minimo = 0xA0;  // overlong
    if (lider == 0xED) maximo = 0x9F;  // surrogates
  } else if (lider >= 0xF0 && lider <= 0xF4) {
    tamanho = 4;
    if (lider == 0xF0) minimo = 0x90;  // overlong
    if (lider == 0xF4) maximo = 0x8F;  // beyond U+10FFFF
  } else {
    valida = false;
    return 1;
  }
  for (std::size_t i = 1; i < tamanho; ++i) {
    const unsigned char lo = i == 1 ? minimo : 0x80, hi = i == 1 ? maximo : 0xBF;
    if (i >= resto.size() || byte(i) < lo || byte(i) > hi) {
      // The byte that broke the sequence may start the next one.
      valida = false;
      return i;
    }
  }
  valida = true;
  return tamanho;
}

constexpr std::uint64_t kUns = 0x0101010101010101ULL;
constexpr std::uint64_t kAltos = 0x8080808080808080ULL;

// The high bit of each of the 8 bytes of `v` that is below `n` (n <= 128), or equals `c`. Bytes
// above a flagged one may be flagged wrongly (the subtraction borrows), never those below it,
// so the lowest flag is exact.
constexpr std::uint64_t algum_abaixo(std::uint64_t v, unsigned n) { return (v - kUns * n) & ~v & kAltos; }
constexpr std::uint64_t algum_igual(std::uint64_t v, unsigned char c) {
  return algum_abaixo(v ^ (kUns * c), 1);
}

bool especial(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// The first byte from `i` on that JSON does not take as it is (a control character, '"', '\\',
// or one of a multi-byte sequence), or the end: sixteen bytes at a time where SSE2 is there
// (every x86-64), then eight. The sixteen-byte step also passes well-formed two-byte characters
// (the accents of Portuguese) whole, so that accented text does not stop the scan at every
// letter; longer sequences are left to the caller.
[[gnu::always_inline]] inline std::size_t proximo_especial(std::string_view texto, std::size_t i) {
#if defined(__SSE2__)
  // Compared as signed bytes, those from 0x80 up are negative.
  const __m128i espaco = _mm_set1_epi8(0x20), aspas = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\');
  const __m128i antes_do_lider = _mm_set1_epi8(static_cast<char>(0xC1)),
                depois_do_lider = _mm_set1_epi8(static_cast<char>(0xE0)),
                fim_da_continuacao = _mm_set1_epi8(static_cast<char>(0xC0));
  for (; i + 16 <= texto.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texto.data() + i));
    const auto mascara = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    const unsigned altos = mascara(v);
    const unsigned ascii_especiais =
        (mascara(_mm_cmplt_epi8(v, espaco)) & ~altos) |
        mascara(_mm_or_si128(_mm_cmpeq_epi8(v, aspas), _mm_cmpeq_epi8(v, barra)));
    // 0xC2..0xDF opens a two-byte character, 0x80..0xBF continues one.
    const unsigned lideres =
        mascara(_mm_and_si128(_mm_cmpgt_epi8(v, antes_do_lider), _mm_cmplt_epi8(v, depois_do_lider)));
    const unsigned continuacoes = mascara(_mm_cmplt_epi8(v, fim_da_continuacao));
    // A leader whose continuation is not next (or lies past this block), a continuation with no
    // leader just before it, any other byte from 0x80 up.
    const unsigned marcas = ascii_especiais | (altos & ~(lideres | continuacoes)) |
                            (lideres & ~(continuacoes >> 1)) | (continuacoes & ~(lideres << 1));
    if (marcas != 0) return i + static_cast<std::size_t>(std::countr_zero(marcas));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= texto.size(); i += 8) {
      std::uint64_t v;
      std::memcpy(&v, texto.data() + i, 8);
      const std::uint64_t marcas =
          (v & kAltos) | algum_abaixo(v, 0x20) | algum_igual(v, '"') | algum_igual(v, '\\');
      // The first byte in memory is the lowest of the word.
      if (marcas != 0) return i + static_cast<std::size_t>(std::countr_zero(marcas)) / 8;
    }
  }
  while (i < texto.size() && !especial(static_cast<unsigned char>(texto[i]))) ++i;
  return i;
}

}  // namespace

void escrever_texto_json(std::string& saida, std::string_view texto) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(texto[i]); };
  saida += '"';
  std::size_t i = 0;
  while (i < texto.size()) {
    // Runs of plain ASCII and well-formed UTF-8 go in one append.
    std::size_t fim = proximo_especial(texto, i);
    bool valida = true;
    std::size_t n = 0;
    while (fim < texto.size() && byte(fim) >= 0x80) {
      // Two-byte characters (the accents of Portuguese) are the usual case.
      if (byte(fim) >= 0xC2 && byte(fim) <= 0xDF && fim + 1 < texto.size() &&
          (byte(fim + 1) & 0xC0) == 0x80) {
        fim = proximo_especial(texto, fim + 2);
        continue;
      }
      n = sequencia_utf8(texto.substr(fim), valida);
      if (!valida) break;
      fim = proximo_especial(texto, fim + n);
    }
    saida.append(texto.data() + i, fim - i);
    i = fim;
    if (i == texto.size()) break;
    if (!valida) {
      saida += kSubstituto;
      i += n;
      continue;
    }
    const auto c = byte(i);
    switch (c) {
      case '"':
        saida += "\\\"";
        break;
      case '\\':
        saida += "\\\\";
        break;
      case '\b':
        saida += "\\b";
        break;
      case '\f':
        saida += "\\f";
        break;
      case '\n':
        saida += "\\n";
        break;
      case '\r':
        saida += "\\r";
        break;
      case '\t':
        saida += "\\t";
        break;
      default:
        saida += "\\u00";
        saida += kHex[c >> 4];
        saida += kHex[c & 0xF];
    }
    ++i;
  }
  saida += '"';
}

namespace {

// Room for the member names and punctuation of one page.
constexpr std::size_t kFixoPorPagina = 128;
// The most the first page's size may make the writer reserve for the others: a list whose
// first page is very long grows as it goes instead.
constexpr std::size_t kMaximoEstimado = 4 * 1024 * 1024;

}  // namespace

EscritorListaPaginas::EscritorListaPaginas() : saida_("{\"paginas\":[") {}

void EscritorListaPaginas::comecar(std::size_t paginas) {
  esperadas_ = paginas;
  saida_.reserve(saida_.size() + std::min(paginas, kMaximoEstimado / kFixoPorPagina) * kFixoPorPagina + 32);
}

void EscritorListaPaginas::pagina(const VistaPagina& p) {
  const std::size_t antes = saida_.size();
  if (escritas_ > 0) saida_ += ',';
  // Members in the order of the generic envelope: by name.
  const auto membro = [&](const char* nome_e_pontuacao, std::string_view texto) {
    saida_ += nome_e_pontuacao;
    escrever_texto_json(saida_, texto);
  };
  membro("{\"cadernoId\":", p.caderno_id);
  saida_ += p.concluida ? ",\"concluida\":true" : ",\"concluida\":false";
  membro(",\"conteudo\":", p.conteudo);
  membro(",\"dataEntrega\":", p.data_entrega);
  membro(",\"id\":", p.id);
  membro(",\"tipo\":", p.tipo);
  membro(",\"titulo\":", p.titulo);
  saida_ += '}';
  // The first page tells what the others will likely take, with an eighth more for escapes.
  if (++escritas_ == 1 && esperadas_ > 1) {
    const std::size_t tamanho = saida_.size() - antes + 1;
    const std::size_t estimado = std::min((esperadas_ - 1) * (tamanho + tamanho / 8), kMaximoEstimado);
    saida_.reserve(saida_.size() + estimado + 32);
  }
}

std::string EscritorListaPaginas::terminar() && {
  saida_ += "],\"sucesso\":true}";
  return std::move(saida_);
}

std::string corpo_lista_paginas(const std::vector<Pagina>& paginas) {
  EscritorListaPaginas escritor;
  escritor.comecar(paginas.size());
  for (const auto& p : paginas)
    escritor.pagina({p.id, p.caderno_id, p.titulo, p.tipo, p.concluida, p.data_entrega, p.conteudo});
  return std::move(escritor).terminar();
}

}  // namespace lumaris::servidor
