// The texts of the e-mail composer and the settings screen: the six ready-made messages to a
// teacher and the checks of the mailbox settings. No widget here, so the rules can be checked
// without a display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screens/regras_texto.h"

namespace lumaris::regras {

struct ModeloEmail {
  std::string rotulo;
  std::string assunto;
  std::string corpo;
};

// The six templates, in the order the choice lists them. `tarefas_atrasadas` is the `tarefas`
// array of paginas/atrasadas.php (anything else counts as none).
std::vector<ModeloEmail> modelos_email(const std::string& professor, const std::string& caderno_nome,
                                       const std::string& aluno_nome, const Json& tarefas_atrasadas);

// The name that signs the templates before the settings arrive: the signed-in student's
// display name, or "Aluno".
std::string nome_aluno_padrao(const std::string& nome_sessao);

// The app password as typed, with every blank (U+0020) removed wherever it stands; other white
// space stays and counts.
std::string chave_app_sem_espacos(std::string_view chave);

// The e-mail settings' checks, in order: the message to show, or empty when they may be sent.
std::string validar_config_email(const std::string& remetente, const std::string& chave);

// An address shown without its scheme ("https://host/path" → "host/path").
std::string sem_esquema(const std::string& endereco);

}  // namespace lumaris::regras
