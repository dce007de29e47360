// The six ready-made messages, letter for letter, with and without a notebook, a teacher and
// overdue tasks; and the checks of the mailbox settings.
#include <gtest/gtest.h>

#include "screens/modelos_email.h"

namespace lumaris::regras {
namespace {

// Compares the messages built by modelos_email with a second copy written out in this file, then
// checks the small rules around the mailbox settings. Each case carries both the raw inputs and
// the text they should turn into, so the placeholders and the task list are stated by the case and
// not worked out by the code under test. The expected copy only joins those finished pieces, which
// keeps a mistake in the substitution from appearing on both sides.
struct Esperado {
  const char* rotulo;
  std::string assunto;
  std::string corpo;
};

// The templates as they must read, written out in full for teacher P, notebook C, student A and
// the task lines L.
std::vector<Esperado> esperados(const std::string& P, const std::string& C, const std::string& A,
                                const std::string& L, const std::string& assunto_livre) {
  // The order counts, since the test pairs templates by index. The free message takes its own
  // subject because it has no placeholder: without a notebook it is empty, while the other
  // subjects end in "(nome da disciplina)".
  return {
      {"Cobrar tarefas em atraso", "Tarefas em atraso - " + C,
       "Prezado(a) " + P + ",\n\nEscrevo para verificar sobre as seguintes tarefas de " + C +
           " que ainda constam pendentes:\n\n" + L +
           "\n\nPoderia me orientar sobre como regularizar essas pendências, ou se ainda é possível "
           "entregá-las?\n\nDesde já, agradeço a atenção.\n\nAtenciosamente,\n" +
           A},
      {"Tirar dúvida sobre conteúdo", "Dúvida sobre " + C,
       "Prezado(a) " + P + ",\n\nEstou com uma dúvida sobre o conteúdo de " + C +
           ". Poderia me ajudar a esclarecer? Escrevo abaixo o que não entendi:\n\n(descreva sua dúvida "
           "aqui)\n\n"
           "Agradeço desde já pela atenção.\n\nAtenciosamente,\n" +
           A},
      {"Pedir mais prazo", "Pedido de prazo - " + C,
       "Prezado(a) " + P +
           ",\n\nGostaria de solicitar, respeitosamente, um prazo adicional para a entrega das atividades "
           "de " +
           C +
           ".\n\nMotivo: (explique o motivo aqui)\n\nFico à disposição para conversar sobre isso.\n\n"
           "Atenciosamente,\n" +
           A},
      {"Justificar falta ou atraso", "Justificativa - " + C,
       "Prezado(a) " + P + ",\n\nEscrevo para justificar minha ausência/atraso em " + C +
           ".\n\nMotivo: (explique o motivo aqui)\n\nEstou à disposição para repor o que for necessário.\n\n"
           "Atenciosamente,\n" +
           A},
      {"Agradecer o professor", "Agradecimento - " + C,
       "Prezado(a) " + P + ",\n\nGostaria de agradecer pelas aulas de " + C +
           ". Tenho aprendido bastante e queria registrar minha gratidão.\n\nAtenciosamente,\n" + A},
      {"Mensagem livre (em branco)", assunto_livre, "Prezado(a) " + P + ",\n\n\n\nAtenciosamente,\n" + A},
  };
}

TEST(ModelosEmail, SeisModelosLetraPorLetra) {
  // Stands in for the task lines both when the tasks are a null Json and when they are an empty
  // array.
  const std::string nenhuma =
      "- (nenhuma tarefa em atraso identificada automaticamente; edite esta lista se necessário)";
  // The second task has no date on purpose: its line keeps the wording with nothing after it, "-
  // Lista 3 (venceu em )".
  const Json duas =
      Json::array({{{"titulo", "Redação"}, {"dataEntrega", "2026-12-01"}}, {{"titulo", "Lista 3"}}});
  struct Caso {
    const char* nome;
    std::string professor, caderno, aluno;
    Json tarefas;
    // What the inputs above become: an empty professor turns into P "(nome do professor)", and
    // tarefas turns into L, one line per task. The student's name has no counterpart because it is
    // used as given.
    std::string P, C, L, assunto_livre;
  };
  const Caso casos[] = {
      {"tudo preenchido, duas tarefas", "Sérgio", "Português", "Ana Júlia", duas, "Sérgio", "Português",
       "- Redação (venceu em 2026-12-01)\n- Lista 3 (venceu em )", "Português"},
      {"sem caderno nem professor", "", "", "Aluno", Json(), "(nome do professor)", "(nome da disciplina)",
       nenhuma, ""},
      {"professor vazio, lista vazia", "", "História", "Bia", Json::array(), "(nome do professor)",
       "História", nenhuma, "História"},
      {"tarefa sem título", "Rui", "Química", "Caio", Json::array({{{"dataEntrega", "2026-11-30"}}}), "Rui",
       "Química", "- (tarefa sem título) (venceu em 2026-11-30)", "Química"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto modelos = modelos_email(c.professor, c.caderno, c.aluno, c.tarefas);
    auto esperado = esperados(c.P, c.C, c.aluno, c.L, c.assunto_livre);
    // Stops the test on a different count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(modelos.size(), esperado.size());
    for (std::size_t i = 0; i < modelos.size(); ++i) {
      EXPECT_EQ(modelos[i].rotulo, esperado[i].rotulo) << i;
      EXPECT_EQ(modelos[i].assunto, esperado[i].assunto) << i;
      EXPECT_EQ(modelos[i].corpo, esperado[i].corpo) << i;
    }
  }
}

// The fallback name for an empty one is applied here, apart from the templates.
TEST(ModelosEmail, NomeDoAlunoPadrao) {
  EXPECT_EQ(nome_aluno_padrao("Ana"), "Ana");
  EXPECT_EQ(nome_aluno_padrao(""), "Aluno");
}

// Blanks are removed by one function and the length is judged by another, so a key pasted in
// groups of four has to pass through the first to count as 16.
TEST(ConfigEmail, ChaveSemEspacosEChecagensNaOrdem) {
  EXPECT_EQ(chave_app_sem_espacos("abcd efgh ijkl mnop"), "abcdefghijklmnop");
  EXPECT_EQ(chave_app_sem_espacos("  ab  "), "ab");
  EXPECT_EQ(chave_app_sem_espacos("ab\tcd"), "ab\tcd");  // only blanks go

  const std::string sem_remetente = "Digite o e-mail que vai usar pra enviar.";
  const std::string tamanho =
      "A chave de app deve ter exatamente 16 caracteres (ou deixe em branco pra manter a atual).";
  struct Caso {
    std::string remetente, chave, erro;
  };
  // Length is counted in characters, not bytes: "abcdefghijklmnó" takes 16 bytes in UTF-8 but has
  // 15 characters and fails, while "abcdefghijklmnóp" has 16 characters in 17 bytes and passes. A
  // tab counts as a character like the rest. An empty key passes because it means keeping the
  // current one, and an empty result means no error.
  const Caso casos[] = {
      {"", "", sem_remetente},
      {"", "curta", sem_remetente},  // the sender is checked first
      {"a@gmail.com", "", ""},
      {"a@gmail.com", "abcdefghijklmnop", ""},
      {"a@gmail.com", "abcdefghijklmno", tamanho},
      {"a@gmail.com", "abcdefghijklmnopq", tamanho},
      {"a@gmail.com", "abcdefghijklmnó", tamanho},
      {"a@gmail.com", "abcdefghijklmnóp", ""},
      {"a@gmail.com", "abcdefgh\tijklmno", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(validar_config_email(c.remetente, c.chave), c.erro) << c.chave;
}

// An address that has no scheme comes back unchanged.
TEST(ConfigEmail, EnderecoSemEsquema) {
  EXPECT_EQ(sem_esquema("https://myaccount.google.com/apppasswords"), "myaccount.google.com/apppasswords");
  EXPECT_EQ(sem_esquema("myaccount.google.com"), "myaccount.google.com");
}

}  // namespace
}  // namespace lumaris::regras
