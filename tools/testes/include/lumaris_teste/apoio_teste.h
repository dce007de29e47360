// Small helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lumaris::teste {

// The message of the failure of kind Erro that `chamada` raises; a test failure otherwise.
template <typename Erro, typename F>
std::string falha(F&& chamada) {
  try {
    chamada();
  } catch (const Erro& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure of the expected kind";
  return {};
}

inline std::string ler_arquivo(const std::filesystem::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  std::ostringstream texto;
  texto << entrada.rdbuf();
  return texto.str();
}

inline mode_t modo_arquivo(const std::filesystem::path& arquivo) {
  struct stat info {};
  stat(arquivo.c_str(), &info);
  return info.st_mode & 0777;
}

}  // namespace lumaris::teste
