// The texts the notebook and page screens derive from backend records. No widget here, so the
// rules can be checked without a display.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "backend/json.h"
#include "backend/texto.h"

namespace lumaris {

namespace regras {

// White space removed from both ends: the core's trimming, under the name the screens use.
using lumaris::aparar;

// A record's member as text: the text itself, a number written out, empty for anything else.
std::string texto_de(const Json& registro, const char* chave);

// A record's identifier (`id` of notebooks and pages), of the type the backend gave it.
Identificador identificador(const Json& registro);

// The array under `chave` of an answer; an empty array when absent, null or not an array.
Json lista_de(const Json& resposta, const char* chave);

// The backend may send flags in loose forms: false, 0, "", [], {}, null and absence count as
// false, everything else as true.
bool verdadeiro(const Json& registro, const char* chave);

// Sign-in and account creation: the validation message, or empty when the form may be sent.
std::string validar_acesso(const std::string& email, const std::string& senha, bool criar_conta,
                           const std::string& nome);

// Notebook list entries.
std::string titulo_caderno(const Json& caderno);
std::string subtitulo_caderno(const Json& caderno);

// Pages.
bool eh_tarefa(const Json& pagina);
bool esta_concluida(const Json& pagina);
std::string palavra_tipo(const Json& pagina);
std::string subtitulo_pagina(const Json& pagina);
std::string rotulo_concluir(const Json& pagina);
std::string conteudo_exibido(const Json& pagina);
std::string nome_acessivel_conteudo(const Json& pagina);

// The first `n` characters of a UTF-8 text, never cut inside a character.
std::string primeiros_caracteres(const std::string& texto, std::size_t n);

// Day summary: the local calendar date of an instant, in the two forms the screen uses.
struct DataCivil {
  int ano = 0;
  int mes = 0;
  int dia = 0;
};
DataCivil data_local(std::chrono::system_clock::time_point instante);
std::string data_iso(const DataCivil& data);      // AAAA-MM-DD
std::string data_exibida(const DataCivil& data);  // DD/MM/AAAA
std::string texto_tarefa_do_dia(const Json& tarefa);

// Search results. An entry without a name or title is announced with a stand-in, never silent.
std::string titulo_resultado_caderno(const Json& caderno);
std::string titulo_resultado_pagina(const Json& pagina);
std::string trecho_resultado(const Json& pagina);  // the content's first 60 characters
std::string sem_resultado(const std::string& termo);

// Share link status lines.
std::string link_pronto(const std::string& caderno_nome);
std::string falha_ao_gerar_link(const std::string& mensagem);

// Deletion questions.
std::string pergunta_excluir_caderno(const std::string& nome);
std::string pergunta_excluir_pagina(const Json& pagina);

}  // namespace regras
}  // namespace lumaris
