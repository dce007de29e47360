// The identity flows run against two real services: the Firebase Auth Emulator and the
// identity routes of our own lumaris-server. Each test program says which one it talks to.
#pragma once

#include <string>

#include "backend/configuracao.h"

namespace lumaris::teste {

struct ProvedorIdentidade {
  Configuracao configuracao;
  bool envia_display_name;  // the password sign-in reply carries displayName
  // What a refused password sign-in says for a wrong password and for an unknown e-mail, and
  // what a reset for an unknown e-mail says (empty: it is accepted without telling).
  std::string senha_errada;
  std::string email_desconhecido;
  std::string redefinicao_desconhecida;
};

// Defined by each test program; the service lives until the program ends.
const ProvedorIdentidade& provedor();

}  // namespace lumaris::teste
