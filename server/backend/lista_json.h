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

// The successful answer of the page list, {"paginas":[...],"sucesso":true}, written as the
// engine hands over its rows, into one buffer sized from the first page and the count.
class EscritorListaPaginas final : public LeitorPaginas {
 public:
  EscritorListaPaginas();
  void comecar(std::size_t paginas) override;
  void pagina(const VistaPagina& pagina) override;
  // The whole answer; the writer is spent.
  std::string terminar() &&;

 private:
  std::string saida_;
  std::size_t esperadas_ = 0;
  std::size_t escritas_ = 0;
};

// The same answer for pages already in memory.
std::string corpo_lista_paginas(const std::vector<Pagina>& paginas);

}  // namespace lumaris::servidor
