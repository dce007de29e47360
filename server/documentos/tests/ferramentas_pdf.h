// Reading a PDF back the way a student's tools do: poppler's pdftotext and pdfinfo, qpdf --check,
// and libqpdf for what those do not show (language, outline, structure tree).
#pragma once

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <lumaris_teste/servidor_local.h>

namespace lumaris::teste {

struct Saida {
  int status = -1;
  std::string texto;
};

inline Saida rodar(const std::string& comando) {
  Saida saida;
  FILE* canal = popen((comando + " 2>&1").c_str(), "r");
  if (!canal) return saida;
  char bloco[4096];
  std::size_t n;
  while ((n = std::fread(bloco, 1, sizeof bloco, canal)) > 0) saida.texto.append(bloco, n);
  saida.status = pclose(canal);
  return saida;
}

// One PDF on disk for the command-line tools, removed afterwards.
class PdfEmDisco {
 public:
  explicit PdfEmDisco(const std::string& bytes) : arquivo_(pasta_.caminho() / "caderno.pdf") {
    std::ofstream(arquivo_, std::ios::binary) << bytes;
    documento_.processFile(arquivo_.c_str());
  }
  std::string texto() const { return rodar("pdftotext -enc UTF-8 '" + arquivo_.string() + "' -").texto; }
  std::string info() const { return rodar("pdfinfo -enc UTF-8 '" + arquivo_.string() + "'").texto; }
  std::string fontes() const { return rodar("pdffonts '" + arquivo_.string() + "'").texto; }
  Saida verificacao() const { return rodar("qpdf --check '" + arquivo_.string() + "'"); }

  std::string idioma() {
    auto lang = documento_.getRoot().getKey("/Lang");
    return lang.isString() ? lang.getUTF8Value() : "";
  }
  std::vector<std::string> sumario() {
    std::vector<std::string> titulos;
    QPDFOutlineDocumentHelper helper(documento_);
    for (auto& item : helper.getTopLevelOutlines()) titulos.push_back(item.getTitle());
    return titulos;
  }
  // The structure types used anywhere in the tree (/H1, /P, /L, ...).
  std::set<std::string> tipos_estrutura() {
    std::set<std::string> tipos;
    coletar(documento_.getRoot().getKey("/StructTreeRoot"), tipos, 0);
    return tipos;
  }

 private:
  static void coletar(QPDFObjectHandle no, std::set<std::string>& tipos, int profundidade) {
    if (profundidade > 64) return;
    if (no.isArray()) {
      for (auto& filho : no.aitems()) coletar(filho, tipos, profundidade + 1);
      return;
    }
    if (!no.isDictionary()) return;
    if (no.getKey("/S").isName()) tipos.insert(no.getKey("/S").getName());
    coletar(no.getKey("/K"), tipos, profundidade + 1);
  }

  PastaTemporaria pasta_;
  std::filesystem::path arquivo_;
  QPDF documento_;
};

// Where each of `trechos` first appears after the previous one; npos when one is missing or out of order.
inline bool em_ordem(const std::string& texto, const std::vector<std::string>& trechos, std::string& faltou) {
  std::size_t pos = 0;
  for (const auto& trecho : trechos) {
    auto achado = texto.find(trecho, pos);
    if (achado == std::string::npos) {
      faltou = trecho;
      return false;
    }
    pos = achado + trecho.size();
  }
  return true;
}

}  // namespace lumaris::teste
