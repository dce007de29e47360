/*
 * Trims text, reads files, recognises loopback hosts, extracts URL hosts and measures JSON and
 * UTF-8 text. The functions keep no state and report failure through their result. host_da_url
 * returns IPv6 hosts without brackets, a form host_loopback accepts.
 */
#include "comum/utilidades.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace lumaris::servidor {

std::string aparar(std::string_view texto) {
  constexpr std::string_view kBrancos = " \t\r\n\f\v";
  auto inicio = texto.find_first_not_of(kBrancos);
  if (inicio == std::string_view::npos) return {};
  return std::string(texto.substr(inicio, texto.find_last_not_of(kBrancos) - inicio + 1));
}

std::optional<std::string> ler_arquivo(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream texto;
  // An empty file gives an empty string, not an empty optional: the insertion that copies nothing
  // marks texto as failed, not in.
  texto << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return texto.str();
}

bool host_loopback(std::string_view host) {
  if (host == "localhost") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string texto(host);
  in_addr v4{};
  if (inet_pton(AF_INET, texto.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, texto.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string host_da_url(std::string_view url) {
  auto inicio = url.find("://");
  if (inicio == std::string_view::npos) return {};
  auto autoridade = url.substr(inicio + 3);
  // Cut first, so that an @ in the path or query does not refuse the address.
  autoridade = autoridade.substr(0, autoridade.find_first_of("/?#"));
  if (autoridade.find('@') != std::string_view::npos) return {};
  if (!autoridade.empty() && autoridade.front() == '[') {
    auto fim = autoridade.find(']');
    if (fim == std::string_view::npos) return {};
    auto resto = autoridade.substr(fim + 1);
    if (!resto.empty() && resto.front() != ':') return {};
    return std::string(autoridade.substr(1, fim - 1));
  }
  return std::string(autoridade.substr(0, autoridade.find(':')));
}

}  // namespace lumaris::servidor

namespace lumaris::servidor {

bool json_dentro_dos_limites(std::string_view texto, std::size_t profundidade, std::size_t valores) {
  std::size_t nivel = 0;
  // Starts at one for the outermost value; {"a": [1, 2]} reaches 5 through two openings, a colon
  // and a comma.
  std::size_t contados = 1;
  bool em_texto = false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (em_texto) {
      // Steps over the escaped character, so that an escaped quote does not end the text and an
      // escaped backslash does not hide the quote after it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        em_texto = false;
      continue;
    }
    switch (c) {
      case '"':
        em_texto = true;
        break;
      case '[':
      case '{':
        if (++nivel > profundidade) return false;
        ++contados;
        break;
      case ']':
      case '}':
        // A stray closer at level zero is ignored; the unsigned level would wrap.
        if (nivel > 0) --nivel;
        break;
      case ',':
      case ':':
        ++contados;
        break;
      default:
        continue;
    }
    if (contados > valores) return false;
  }
  return true;
}

std::size_t contar_caracteres(std::string_view utf8) {
  std::size_t n = 0;
  // "Olá" is four bytes, 4f 6c c3 a1; a1 continues a sequence, so the count is 3.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace lumaris::servidor
