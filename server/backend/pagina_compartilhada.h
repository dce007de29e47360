// The read-only HTML page of a shared notebook, written for screen readers: real headings and
// lists, and the state of each task in words.
#pragma once

#include <string>

#include "backend/armazenamento_cadernos.h"

namespace lumaris::servidor {

std::string html_caderno_compartilhado(const CadernoCompartilhado& compartilhado);

// For an unknown, revoked or expired link.
std::string html_link_indisponivel();

// When the notebook could not be read.
std::string html_falha_interna();

}  // namespace lumaris::servidor
