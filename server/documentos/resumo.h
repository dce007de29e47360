// The notebook summary: by default extractive (the notebook's own sentences that carry its most
// frequent words, then the pending tasks), or written by an OpenAI-compatible chat endpoint when
// one is configured, falling back to the extractive one on any failure.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "documentos/documento.h"

namespace lumaris::documentos {

// Short paragraphs in Portuguese, separated by blank lines, for a screen reader.
std::string resumo_extrativo(const DocumentoCaderno& documento);

// The notebook as the text handed to the endpoint, cut at `limite` bytes on a character boundary.
std::string texto_para_modelo(const DocumentoCaderno& documento, std::size_t limite);

struct ConfigResumo {
  std::string url;  // the chat completions address; empty: extractive only
  std::string modelo;
  std::string chave;  // sent as a Bearer token; never logged
  std::chrono::milliseconds tempo_limite{15000};
};

class Resumidor {
 public:
  // `registro` receives one line per failed call to the endpoint, without the key or the address.
  Resumidor(ConfigResumo config, std::ostream& registro);
  ~Resumidor();
  Resumidor(const Resumidor&) = delete;
  Resumidor& operator=(const Resumidor&) = delete;

  std::string resumir(const DocumentoCaderno& documento) const;

  // The endpoint's text, or nullopt with `falha` saying why.
  std::optional<std::string> pedir_ao_modelo(const DocumentoCaderno& documento, std::string& falha) const;

 private:
  ConfigResumo config_;
  std::ostream& registro_;
};

}  // namespace lumaris::documentos
