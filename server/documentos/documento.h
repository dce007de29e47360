// A notebook as the documents see it: plain texts, dates already in the student's format, so that
// the renderer and the summary know nothing of storage or of the request.
#pragma once

#include <string>
#include <vector>

namespace lumaris::documentos {

struct PaginaDocumento {
  std::string titulo;
  bool tarefa = false;
  bool concluida = false;
  std::string entrega;            // as shown: DD/MM/AAAA for a real date, else as typed; may be empty
  std::string entrega_ordenavel;  // AAAA-MM-DD for a real date, else empty
  bool atrasada = false;          // a pending task whose real due date has passed
  std::string conteudo;
};

struct DocumentoCaderno {
  std::string nome;
  std::string materia;
  std::string professor;
  std::vector<PaginaDocumento> paginas;  // in list order
};

}  // namespace lumaris::documentos
