#include "backend/lista_json.h"

#include <cstdint>
#include <cstring>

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

// Whether any of the 8 bytes of `v` is below `n` (n <= 128), or equals `c`.
constexpr std::uint64_t algum_abaixo(std::uint64_t v, unsigned n) { return (v - kUns * n) & ~v & kAltos; }
constexpr std::uint64_t algum_igual(std::uint64_t v, unsigned char c) {
  return algum_abaixo(v ^ (kUns * c), 1);
}

// How many bytes from `i` on are plain ASCII that JSON takes as they are.
std::size_t ascii_simples(std::string_view texto, std::size_t i) {
  const std::size_t inicio = i;
  for (; i + 8 <= texto.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, texto.data() + i, 8);
    if ((v & kAltos) | algum_abaixo(v, 0x20) | algum_igual(v, '"') | algum_igual(v, '\\')) break;
  }
  for (; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
  }
  return i - inicio;
}

}  // namespace

void escrever_texto_json(std::string& saida, std::string_view texto) {
  static constexpr char kHex[] = "0123456789abcdef";
  saida += '"';
  std::size_t i = 0;
  while (i < texto.size()) {
    // Runs of plain ASCII and well-formed UTF-8 go in one append.
    std::size_t fim = i;
    bool valida = true;
    std::size_t n = 0;
    for (;;) {
      fim += ascii_simples(texto, fim);
      if (fim == texto.size() || static_cast<unsigned char>(texto[fim]) < 0x80) break;
      n = sequencia_utf8(texto.substr(fim), valida);
      if (!valida) break;
      fim += n;
    }
    saida.append(texto, i, fim - i);
    i = fim;
    if (i == texto.size()) break;
    if (!valida) {
      saida += kSubstituto;
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(texto[i]);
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

std::string corpo_lista_paginas(const std::vector<Pagina>& paginas) {
  // The member names and punctuation of one page, and room for a little escaping.
  constexpr std::size_t kFixoPorPagina = 128;
  std::size_t tamanho = 32;
  for (const auto& p : paginas)
    tamanho += kFixoPorPagina + p.id.size() + p.caderno_id.size() + p.titulo.size() + p.tipo.size() +
               p.data_entrega.size() + p.conteudo.size() + p.conteudo.size() / 16;
  std::string saida;
  saida.reserve(tamanho);
  // Members in the order of the generic envelope: by name.
  saida += "{\"paginas\":[";
  bool primeira = true;
  const auto membro = [&](const char* nome_e_pontuacao, std::string_view texto) {
    saida += nome_e_pontuacao;
    escrever_texto_json(saida, texto);
  };
  for (const auto& p : paginas) {
    if (!primeira) saida += ',';
    primeira = false;
    membro("{\"cadernoId\":", p.caderno_id);
    saida += ",\"concluida\":";
    saida += p.concluida ? "true" : "false";
    membro(",\"conteudo\":", p.conteudo);
    membro(",\"dataEntrega\":", p.data_entrega);
    membro(",\"id\":", p.id);
    membro(",\"tipo\":", p.tipo);
    membro(",\"titulo\":", p.titulo);
    saida += '}';
  }
  saida += "],\"sucesso\":true}";
  return saida;
}

}  // namespace lumaris::servidor
