// List answers written straight into their final buffer: no JSON tree per row, escaping done
// once. The bytes are those the generic envelope would give for the same rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/armazenamento_cadernos.h"

namespace lumaris::servidor {

// Appends `texto` as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD,
// one for each broken sequence, as the generic envelope replaces them.
void escrever_texto_json(std::string& saida, std::string_view texto);

// The whole successful answer of the page list: {"paginas":[...],"sucesso":true}.
std::string corpo_lista_paginas(const std::vector<Pagina>& paginas);

}  // namespace lumaris::servidor
