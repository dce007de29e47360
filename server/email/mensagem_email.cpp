/*
 * Checks a student's message and turns it into the text of an e-mail. A caller first asks
 * recusa(), which returns the first reason to refuse or nullopt, and then montar_mime(), which
 * checks nothing again: it relies on the addresses holding an '@' and on no header value holding a
 * line break. Subject and name go out as typed when plain enough, otherwise as encoded words; the
 * body gets CRLF breaks first and Base64 after.
 */
#include "email/mensagem_email.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

namespace lumaris::servidor::email {

namespace {

constexpr const char* kPreencha = "Preencha destinatário, assunto e mensagem.";
// An encoded word may be 75 characters long; 39 bytes give 52 of Base64, so that even the first
// word after "Subject: " stays within 78 characters per line.
constexpr std::size_t kBytesPorPalavra = 39;
constexpr std::size_t kColunasBase64 = 76;

bool tem_quebra(std::string_view texto) { return texto.find_first_of("\r\n") != std::string_view::npos; }

bool em_branco(std::string_view texto) {
  return texto.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The cast matters because isalnum() is undefined for negative values, which the bytes of accented
// letters have where char is signed.
bool atext(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool parte_local_valida(std::string_view local) {
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  for (char c : local)
    if (c != '.' && !atext(c)) return false;
  return true;
}

bool dominio_valido(std::string_view dominio) {
  if (dominio.empty() || dominio.size() > 253 || dominio.find('.') == std::string_view::npos) return false;
  std::size_t inicio = 0;
  // The <= gives a trailing dot one more pass: in "a.b." inicio reaches 4, the size, the label
  // there is empty and the domain is refused.
  while (inicio <= dominio.size()) {
    auto fim = dominio.find('.', inicio);
    if (fim == std::string_view::npos) fim = dominio.size();
    auto rotulo = dominio.substr(inicio, fim - inicio);
    if (rotulo.empty() || rotulo.size() > 63 || rotulo.front() == '-' || rotulo.back() == '-') return false;
    for (char c : rotulo)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    inicio = fim + 1;
  }
  return true;
}

// Splits UTF-8 text into pieces of at most `maximo` bytes without cutting a character.
std::vector<std::string_view> pedacos_utf8(std::string_view texto, std::size_t maximo) {
  std::vector<std::string_view> pedacos;
  while (!texto.empty()) {
    std::size_t corte = std::min(maximo, texto.size());
    // Steps back while the byte after the cut is a continuation byte (10xxxxxx). With a two-byte
    // "é" at offsets 38 and 39 and maximo 39, the cut moves to 38 and the letter starts the next
    // piece.
    while (corte < texto.size() && corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80)
      --corte;
    pedacos.push_back(texto.substr(0, corte));
    texto.remove_prefix(corte);
  }
  return pedacos;
}

// RFC 2047 "B" encoded words, folded one per line.
std::string palavras_codificadas(std::string_view texto) {
  std::string saida;
  for (auto pedaco : pedacos_utf8(texto, kBytesPorPalavra)) {
    // Mail readers drop the blank between adjacent encoded words, so the fold adds nothing to the
    // text.
    if (!saida.empty()) saida += "\r\n ";
    saida += "=?UTF-8?B?" + base64(pedaco) + "?=";
  }
  return saida;
}

std::string assunto_no_cabecalho(std::string_view assunto) {
  // 68 characters after "Subject: " make a line of 77.
  bool simples = assunto.size() <= 68 && assunto.find("=?") == std::string_view::npos;
  for (char c : assunto) simples = simples && c >= 0x20 && c <= 0x7e;
  return simples ? std::string(assunto) : palavras_codificadas(assunto);
}

// The name must not be empty, as front() and back() are read at once; montar_mime() skips blank
// names. Punctuation such as the dot in "Dr. Ana" would need quotes in a phrase, so such a name is
// encoded.
std::string nome_no_cabecalho(std::string_view nome) {
  // A phrase of letters, digits and blanks needs neither quotes nor encoding.
  bool simples = nome.size() <= 60 && nome.front() != ' ' && nome.back() != ' ';
  for (char c : nome) simples = simples && (std::isalnum(static_cast<unsigned char>(c)) || c == ' ');
  return simples ? std::string(nome) : palavras_codificadas(nome);
}

// gmtime_r() gives UTC, which makes the fixed +0000 true, and the tables keep the names English
// whatever the locale.
std::string data_rfc5322(std::chrono::system_clock::time_point instante) {
  static constexpr std::array<const char*, 7> dias = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> meses = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(instante);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char texto[64];
  std::snprintf(texto, sizeof texto, "%s, %02d %s %04d %02d:%02d:%02d +0000", dias[tm.tm_wday], tm.tm_mday,
                meses[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return texto;
}

// Every line break (CRLF, LF or a lone CR) becomes CRLF, the canonical form of text.
std::string com_crlf(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size() + texto.size() / 16);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r') {
      // Takes the LF of a CRLF along, so that the pair yields one break and not two.
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
      saida += "\r\n";
    } else if (c == '\n') {
      saida += "\r\n";
    } else {
      saida += c;
    }
  }
  return saida;
}

}  // namespace

std::string base64(std::string_view dados) {
  std::string saida(sodium_base64_encoded_len(dados.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(saida.data(), saida.size(), reinterpret_cast<const unsigned char*>(dados.data()),
                    dados.size(), sodium_base64_VARIANT_ORIGINAL);
  saida.pop_back();  // the terminating NUL
  return saida;
}

bool endereco_valido(std::string_view endereco) {
  if (endereco.size() > 254) return false;
  // Splitting at the last '@' leaves any earlier one in the local part, where atext() refuses it.
  auto arroba = endereco.rfind('@');
  if (arroba == std::string_view::npos) return false;
  return parte_local_valida(endereco.substr(0, arroba)) && dominio_valido(endereco.substr(arroba + 1));
}

std::optional<std::string> recusa(const Mensagem& m) {
  // Breaks come before the blank check, so a recipient of just "\n" is reported as a line break.
  // The body may have breaks, since Base64 hides them; one in the sender's address fails
  // endereco_valido().
  if (tem_quebra(m.destinatario)) return "O endereço do destinatário não pode ter quebras de linha.";
  if (tem_quebra(m.assunto)) return "O assunto não pode ter quebras de linha.";
  if (tem_quebra(m.nome_remetente))
    return "Seu nome (na tela Configurações) não pode ter quebras de linha. Corrija e salve de novo.";
  if (!endereco_valido(m.remetente))
    return "Seu e-mail de envio (na tela Configurações) não é um endereço válido. Corrija e salve de novo.";
  if (em_branco(m.destinatario) || em_branco(m.assunto) || em_branco(m.corpo)) return kPreencha;
  if (!endereco_valido(m.destinatario))
    return "O endereço do destinatário não é válido. Escreva um só endereço, como professor@escola.com.";
  return std::nullopt;
}

std::string montar_mime(const Mensagem& m, std::chrono::system_clock::time_point data,
                        std::string_view id_unico) {
  std::string texto;
  texto += "From: ";
  // The address goes on a folded line of its own, so its length does not add to the name's.
  if (!em_branco(m.nome_remetente)) texto += nome_no_cabecalho(m.nome_remetente) + "\r\n ";
  texto += "<" + m.remetente + ">\r\n";
  texto += "To: <" + m.destinatario + ">\r\n";
  texto += "Subject: " + assunto_no_cabecalho(m.assunto) + "\r\n";
  texto += "Date: " + data_rfc5322(data) + "\r\n";
  texto += "Message-ID: <" + std::string(id_unico) + "@" + m.remetente.substr(m.remetente.rfind('@') + 1) +
           ">\r\n";
  texto += "MIME-Version: 1.0\r\n";
  texto += "Content-Type: text/plain; charset=UTF-8\r\n";
  texto += "Content-Transfer-Encoding: base64\r\n";
  texto += "\r\n";
  // The breaks must be CRLF before encoding; afterwards they are hidden inside the Base64.
  const std::string corpo = base64(com_crlf(m.corpo));
  for (std::size_t i = 0; i < corpo.size(); i += kColunasBase64)
    texto += corpo.substr(i, kColunasBase64) + "\r\n";
  return texto;
}

}  // namespace lumaris::servidor::email
