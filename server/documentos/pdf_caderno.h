// A notebook as an accessible PDF: A4, tagged (headings, paragraphs, lists), titled with the
// notebook's name, in Brazilian Portuguese, with one outline entry per notebook page.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "documentos/documento.h"

namespace lumaris::documentos {

class ErroPdf : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Holds the font configuration every render shares: loaded once, since fontconfig keeps part of
// each configuration it loads until the process ends (about 150 KB a render, measured).
class GeradorPdf {
 public:
  // Throws ErroPdf when the fonts cannot be set up.
  GeradorPdf();
  ~GeradorPdf();
  GeradorPdf(const GeradorPdf&) = delete;
  GeradorPdf& operator=(const GeradorPdf&) = delete;

  // The PDF file's bytes. Safe from several threads at once. Throws ErroPdf when Cairo or qpdf fail.
  std::string gerar(const DocumentoCaderno& documento) const;

 private:
  struct Fontes;
  std::unique_ptr<Fontes> fontes_;
};

}  // namespace lumaris::documentos
