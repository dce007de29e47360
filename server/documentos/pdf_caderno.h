// A notebook as an accessible PDF: A4, tagged (headings, paragraphs, lists), titled with the
// notebook's name, in Brazilian Portuguese, with one outline entry per notebook page.
#pragma once

#include <stdexcept>
#include <string>

#include "documentos/documento.h"

namespace lumaris::documentos {

class ErroPdf : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PDF file's bytes. Throws ErroPdf when Cairo or qpdf fail.
std::string gerar_pdf(const DocumentoCaderno& documento);

}  // namespace lumaris::documentos
