/*
 * Builds the complete HTML text of the shared notebook view and of its two error pages. All three
 * go through one helper that supplies the document frame and escapes the title, while the body
 * reaches it as finished markup. Stored text is therefore escaped where it is joined to the
 * markup, before the helper sees it. The functions keep no state and can be called in any order.
 */
#include "backend/pagina_compartilhada.h"

#include "backend/datas.h"
#include "comum/seguranca.h"

namespace lumaris::servidor {

namespace {

// A title escaped beforehand would be escaped twice and show its entities to the reader.
std::string documento(const std::string& titulo, const std::string& corpo) {
  return "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         escapar_html(titulo) +
         "</title>\n"
         "<style>body{font-family:sans-serif;max-width:40em;margin:1em auto;padding:0 1em;line-height:1.5}"
         ".conteudo{white-space:pre-wrap}</style>\n"
         "</head>\n<body>\n<main>\n" +
         corpo + "</main>\n</body>\n</html>\n";
}

// Returns text already escaped, so the caller inserts it as it is. A finished task without a due
// date gives "Tarefa concluída."; a type other than "tarefa" reads as a note, and a due date is
// added to notes too.
std::string estado(const Pagina& pagina) {
  std::string texto;
  if (pagina.tipo == "tarefa")
    texto = pagina.concluida ? "Tarefa concluída" : "Tarefa pendente";
  else
    texto = "Nota";
  if (!pagina.data_entrega.empty()) texto += ". Entrega: " + data_por_extenso(pagina.data_entrega);
  return escapar_html(texto + ".");
}

}  // namespace

std::string html_caderno_compartilhado(const CadernoCompartilhado& compartilhado) {
  const auto& caderno = compartilhado.caderno;
  std::string corpo = "<h1>" + escapar_html(caderno.nome) + "</h1>\n";
  if (!caderno.materia.empty()) corpo += "<p>Matéria: " + escapar_html(caderno.materia) + "</p>\n";
  if (!caderno.professor.empty()) corpo += "<p>Professor: " + escapar_html(caderno.professor) + "</p>\n";
  corpo += "<p>Caderno compartilhado pelo Lumaris, só para leitura.</p>\n<h2>Páginas</h2>\n";
  if (compartilhado.paginas.empty()) {
    corpo += "<p>Este caderno ainda não tem páginas.</p>\n";
  } else {
    corpo += "<ul>\n";
    for (const auto& pagina : compartilhado.paginas) {
      corpo += "<li>\n<h3>" + escapar_html(pagina.titulo) + "</h3>\n<p>" + estado(pagina) + "</p>\n";
      // The pre-wrap style of this class keeps the line breaks of the text, so they are not turned
      // into markup.
      if (!pagina.conteudo.empty())
        corpo += "<div class=\"conteudo\">" + escapar_html(pagina.conteudo) + "</div>\n";
      corpo += "</li>\n";
    }
    corpo += "</ul>\n";
  }
  return documento(caderno.nome + " — Lumaris", corpo);
}

std::string html_link_indisponivel() {
  return documento("Link não encontrado — Lumaris",
                   "<h1>Link não encontrado</h1>\n"
                   "<p>Este link não existe, foi revogado ou já expirou. "
                   "Peça um link novo a quem compartilhou o caderno.</p>\n");
}

std::string html_falha_interna() {
  return documento("Erro — Lumaris",
                   "<h1>Não foi possível abrir o caderno</h1>\n"
                   "<p>Algo deu errado no servidor. Tente de novo mais tarde.</p>\n");
}

}  // namespace lumaris::servidor
