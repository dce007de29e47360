#include "backend/lista_json.h"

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

}  // namespace

void escrever_texto_json(std::string& saida, std::string_view texto) {
  static constexpr char kHex[] = "0123456789abcdef";
  saida += '"';
  std::size_t i = 0;
  while (i < texto.size()) {
    // Runs of plain ASCII go in one append.
    std::size_t fim = i;
    while (fim < texto.size()) {
      const auto c = static_cast<unsigned char>(texto[fim]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++fim;
    }
    saida.append(texto, i, fim - i);
    i = fim;
    if (i == texto.size()) break;
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c >= 0x80) {
      bool valida = false;
      const std::size_t n = sequencia_utf8(texto.substr(i), valida);
      if (valida)
        saida.append(texto, i, n);
      else
        saida += kSubstituto;
      i += n;
      continue;
    }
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
