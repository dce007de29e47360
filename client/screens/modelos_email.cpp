/*
 * Builds the texts of the e-mail composer and checks what is typed in the mailbox settings, using
 * only its arguments and keeping no state between calls. The templates are put together from a
 * shared greeting and closing, with bracketed placeholders standing in for an empty teacher or
 * notebook name. The key check counts blanks as characters, so a key typed in groups has to go
 * through chave_app_sem_espacos() before validar_config_email().
 */
#include "screens/modelos_email.h"

namespace lumaris::regras {

namespace {

// Only a zero-length text is replaced: one made of blanks is kept as it is. `alternativa` must not
// be null.
std::string ou(const std::string& texto, const char* alternativa) {
  return texto.empty() ? alternativa : texto;
}

std::string lista_tarefas(const Json& tarefas) {
  if (!tarefas.is_array() || tarefas.empty())
    return "- (nenhuma tarefa em atraso identificada automaticamente; edite esta lista se necessário)";
  std::string linhas;
  for (const auto& tarefa : tarefas) {
    // The break goes before each line but the first, so the list ends without one and the template
    // adds its own blank line after it.
    if (!linhas.empty()) linhas += "\n";
    // A task without a title still gets its line, so that the student sees it is there.
    linhas += "- " + ou(texto_de(tarefa, "titulo"), "(tarefa sem título)") + " (venceu em " +
              texto_de(tarefa, "dataEntrega") + ")";
  }
  return linhas;
}

}  // namespace

std::vector<ModeloEmail> modelos_email(const std::string& professor, const std::string& caderno_nome,
                                       const std::string& aluno_nome, const Json& tarefas_atrasadas) {
  const std::string prof = ou(professor, "(nome do professor)");
  const std::string caderno = ou(caderno_nome, "(nome da disciplina)");
  const std::string saudacao = "Prezado(a) " + prof + ",\n\n";
  // `aluno_nome` has no placeholder here: an empty one leaves the signature line blank, which
  // nome_aluno_padrao() avoids.
  const std::string fecho = "\n\nAtenciosamente,\n" + aluno_nome;
  // The blank message takes `caderno_nome` itself as its subject, so without a notebook the
  // subject stays empty instead of showing the placeholder.
  return {
      {"Cobrar tarefas em atraso", "Tarefas em atraso - " + caderno,
       saudacao + "Escrevo para verificar sobre as seguintes tarefas de " + caderno +
           " que ainda constam pendentes:\n\n" + lista_tarefas(tarefas_atrasadas) +
           "\n\nPoderia me orientar sobre como regularizar essas pendências, ou se ainda é possível "
           "entregá-las?\n\nDesde já, agradeço a atenção." +
           fecho},
      {"Tirar dúvida sobre conteúdo", "Dúvida sobre " + caderno,
       saudacao + "Estou com uma dúvida sobre o conteúdo de " + caderno +
           ". Poderia me ajudar a esclarecer? Escrevo abaixo o que não entendi:\n\n(descreva sua dúvida "
           "aqui)\n\nAgradeço desde já pela atenção." +
           fecho},
      {"Pedir mais prazo", "Pedido de prazo - " + caderno,
       saudacao +
           "Gostaria de solicitar, respeitosamente, um prazo adicional para a entrega das atividades de " +
           caderno + ".\n\nMotivo: (explique o motivo aqui)\n\nFico à disposição para conversar sobre isso." +
           fecho},
      {"Justificar falta ou atraso", "Justificativa - " + caderno,
       saudacao + "Escrevo para justificar minha ausência/atraso em " + caderno +
           ".\n\nMotivo: (explique o motivo aqui)\n\nEstou à disposição para repor o que for necessário." +
           fecho},
      {"Agradecer o professor", "Agradecimento - " + caderno,
       saudacao + "Gostaria de agradecer pelas aulas de " + caderno +
           ". Tenho aprendido bastante e queria registrar minha gratidão." + fecho},
      {"Mensagem livre (em branco)", caderno_nome, saudacao + fecho},
  };
}

std::string nome_aluno_padrao(const std::string& nome_sessao) { return ou(nome_sessao, "Aluno"); }

std::string chave_app_sem_espacos(std::string_view chave) {
  std::string saida;
  for (char c : chave)
    if (c != ' ') saida += c;
  return saida;
}

std::string validar_config_email(const std::string& remetente, const std::string& chave) {
  if (remetente.empty()) return "Digite o e-mail que vai usar pra enviar.";
  // Characters, not bytes: a key typed with an accent still counts its letters.
  std::size_t caracteres = 0;
  // In UTF-8 every byte after a character's first has the form 10xxxxxx and is skipped: "é" (C3
  // A9) adds 1, not 2.
  for (unsigned char c : chave) caracteres += (c & 0xC0) != 0x80;
  // An empty key passes, meaning the current one is kept. "abcd efgh ijkl mnop" counts 19 and is
  // refused, but 16 without its blanks.
  if (!chave.empty() && caracteres != 16)
    return "A chave de app deve ter exatamente 16 caracteres (ou deixe em branco pra manter a atual).";
  return {};
}

std::string sem_esquema(const std::string& endereco) {
  auto fim = endereco.find("://");
  return fim == std::string::npos ? endereco : endereco.substr(fim + 3);
}

}  // namespace lumaris::regras
