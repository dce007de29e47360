// The notebook summary and the notebook as a PDF.
#include "backend/api.h"
#include "documentos/pdf_caderno.h"

namespace lumaris::servidor {

// Builds one description of a notebook, which resumo_ia passes to the summarizer and exportar_pdf
// to the PDF generator. Ownership is settled first: listar_paginas gives null for a notebook the
// student cannot reach, and that becomes a 404. The heading fields come from the notebook list,
// matched by id. A page counts as late if it is an unfinished task with a real date before today,
// so one due today is not late.
documentos::DocumentoCaderno ApiOrvane::documento_do_caderno(const Chamada& chamada) {
  const auto& dono = chamada.usuario.uid;
  const auto caderno_id = chamada.parametros.texto("cadernoId");
  auto paginas = armazenamento_.listar_paginas(dono, caderno_id);
  if (!paginas) throw ErroPedido(404, mensagens::kCadernoNaoEncontrado);
  documentos::DocumentoCaderno documento;
  for (const auto& caderno : armazenamento_.listar_cadernos(dono)) {
    if (caderno.id != caderno_id) continue;
    documento.nome = caderno.nome;
    documento.materia = caderno.materia;
    documento.professor = caderno.professor;
  }
  const auto hoje = data_local(relogio_());
  for (const auto& pagina : *paginas) {
    const bool tarefa = pagina.tipo == "tarefa";
    const bool data_real = data_valida(pagina.data_entrega);
    documento.paginas.push_back({pagina.titulo, tarefa, pagina.concluida,
                                 data_por_extenso(pagina.data_entrega), data_real ? pagina.data_entrega : "",
                                 tarefa && !pagina.concluida && data_real && pagina.data_entrega < hoje,
                                 pagina.conteudo});
  }
  return documento;
}

nlohmann::json ApiOrvane::resumo_ia(const Chamada& chamada) {
  return {{"resumo", documentos_.resumidor.resumir(documento_do_caderno(chamada))}};
}

Arquivo ApiOrvane::exportar_pdf(const Chamada& chamada) {
  auto documento = documento_do_caderno(chamada);
  try {
    // The notebook is read before queueing, so a worker is busy with rendering alone. The lambda
    // holds documento by reference, which must therefore outlive the run; executar hands back the
    // finished bytes.
    return {documentos_.fila.executar([&] { return documentos_.pdf.gerar(documento); }), "application/pdf"};
  } catch (const documentos::FilaCheia&) {
    throw ErroPedido(503, "O servidor está gerando muitos PDFs agora. Tente de novo em instantes.");
  }
}

}  // namespace lumaris::servidor
