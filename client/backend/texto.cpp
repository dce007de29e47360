/*
 * Trims against a fixed set of ASCII blanks, whatever the locale, and reads files in binary so
 * their bytes arrive unchanged.
 */
#include "backend/texto.h"

#include <fstream>
#include <sstream>

namespace lumaris {

namespace {
constexpr std::string_view BRANCOS = " \t\n\r\f\v";
}

std::string aparar(std::string_view texto) {
  const auto inicio = texto.find_first_not_of(BRANCOS);
  if (inicio == std::string_view::npos) return {};
  return std::string(texto.substr(inicio, texto.find_last_not_of(BRANCOS) - inicio + 1));
}

std::optional<std::string> ler_arquivo(const std::filesystem::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  if (!entrada) return std::nullopt;
  std::ostringstream texto;
  // An empty file sets failbit on `texto` only, so it yields "" and not nullopt.
  texto << entrada.rdbuf();
  if (entrada.bad()) return std::nullopt;
  return std::move(texto).str();
}

}  // namespace lumaris
