/*
 * Derives display texts, flags and dates from backend JSON records without keeping any state, so
 * each result depends on the arguments alone, plus the system time zone for the local date. A few
 * tolerant readers sit at the bottom: they accept a record that is not an object, or a member that
 * is absent or of another type, and give a neutral value instead of throwing. The title, subtitle,
 * label and question builders join what those readers return, and leave out an optional part
 * together with its separator when its text is empty.
 */
#include "screens/regras_texto.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace lumaris::regras {

namespace {

// Reads a count. A fraction is cut toward zero (3.9 gives 3); a non-finite number, a string such
// as "12" or a missing member gives 0, which callers cannot tell from a real zero.
long long inteiro_de(const Json& registro, const char* chave) {
  if (!registro.is_object()) return 0;
  auto it = registro.find(chave);
  if (it == registro.end()) return 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_unsigned()) return static_cast<long long>(it->get<unsigned long long>());
  if (it->is_number_float()) {
    double valor = it->get<double>();
    return std::isfinite(valor) ? static_cast<long long>(valor) : 0;
  }
  return 0;
}

// Password length counts characters as the student typed them, not UTF-8 bytes.
std::size_t caracteres(const std::string& texto) {
  // In UTF-8 the bytes of the form 10xxxxxx continue a character, so counting the others counts
  // code points: "ção12" has 7 bytes but gives 5.
  std::size_t n = 0;
  for (unsigned char c : texto)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string texto_de(const Json& registro, const char* chave) {
  if (!registro.is_object()) return {};
  auto it = registro.find(chave);
  if (it == registro.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Writing the number out lets an id or name sent as 7 read the same as "7". Booleans, arrays and
  // objects fall through to the empty text.
  if (it->is_number()) return it->dump();
  return {};
}

Identificador identificador(const Json& registro) { return Identificador::de(registro); }

Json lista_de(const Json& resposta, const char* chave) {
  if (resposta.is_object()) {
    auto it = resposta.find(chave);
    // The array is copied out, so the result stays valid after the answer is gone, and callers can
    // loop over it without checking first.
    if (it != resposta.end() && it->is_array()) return *it;
  }
  return Json::array();
}

bool verdadeiro(const Json& registro, const char* chave) {
  if (!registro.is_object()) return false;
  auto it = registro.find(chave);
  if (it == registro.end()) return false;
  switch (it->type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return it->get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers are compared as doubles too, so 0 and 0.0 both count as false.
      return it->get<double>() != 0.0;
    case Json::value_t::string:
      // Only the length matters: the strings "0" and "false" are not empty and therefore count as
      // true.
      return !it->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !it->empty();
    default:
      return true;
  }
}

std::string validar_acesso(const std::string& email, const std::string& senha, bool criar_conta,
                           const std::string& nome) {
  // The first failing check decides the message, so an empty password asks for the fields rather
  // than complaining about length. The name is looked at only when an account is being created.
  if (email.empty() || senha.empty()) return "Preencha email e senha.";
  if (caracteres(senha) < 6) return "A senha precisa ter pelo menos 6 caracteres.";
  if (criar_conta && nome.empty()) return "Digite seu nome.";
  return {};
}

std::string titulo_caderno(const Json& caderno) {
  std::string titulo = texto_de(caderno, "nome");
  std::string materia = texto_de(caderno, "materia");
  // With "Caderno 1" and "Física" this gives "Caderno 1 — Física"; without a subject the name
  // stands alone.
  if (!materia.empty()) titulo += " — " + materia;
  return titulo;
}

// The page count is shown even when it is 0, while the teacher and the pending tasks appear only
// when there are some: 12 pages, no teacher and 3 pending give "12 página(s) · 3 tarefa(s)
// pendente(s)".
std::string subtitulo_caderno(const Json& caderno) {
  std::string subtitulo = std::to_string(inteiro_de(caderno, "totalPaginas")) + " página(s)";
  std::string professor = texto_de(caderno, "professor");
  if (!professor.empty()) subtitulo += " · Prof. " + professor;
  long long pendentes = inteiro_de(caderno, "tarefasPendentes");
  if (pendentes > 0) subtitulo += " · " + std::to_string(pendentes) + " tarefa(s) pendente(s)";
  return subtitulo;
}

bool eh_tarefa(const Json& pagina) {
  if (!pagina.is_object()) return false;
  auto it = pagina.find("tipo");
  // The match is exact and case-sensitive; a page with another `tipo`, or none, is treated as a
  // note by the functions below. The type is tested first because get_ref throws on a value that
  // is not a string.
  return it != pagina.end() && it->is_string() && it->get_ref<const std::string&>() == "tarefa";
}

bool esta_concluida(const Json& pagina) { return verdadeiro(pagina, "concluida"); }

std::string palavra_tipo(const Json& pagina) { return eh_tarefa(pagina) ? "Tarefa" : "Nota"; }

std::string subtitulo_pagina(const Json& pagina) {
  std::string subtitulo = palavra_tipo(pagina);
  std::string entrega = texto_de(pagina, "dataEntrega");
  if (!entrega.empty()) subtitulo += " · entrega " + entrega;
  return subtitulo;
}

std::string rotulo_concluir(const Json& pagina) {
  return "Marcar \"" + texto_de(pagina, "titulo") + "\" como concluída";
}

std::string conteudo_exibido(const Json& pagina) {
  std::string conteudo = texto_de(pagina, "conteudo");
  return conteudo.empty() ? "(sem conteúdo)" : conteudo;
}

// Repeats type, title and due date in one phrase, so that the content field makes sense when a
// screen reader reaches it without the surrounding labels.
std::string nome_acessivel_conteudo(const Json& pagina) {
  std::string nome = palavra_tipo(pagina) + ": " + texto_de(pagina, "titulo");
  std::string entrega = texto_de(pagina, "dataEntrega");
  if (!entrega.empty()) nome += ", entrega " + entrega;
  return nome + ". Conteúdo";
}

std::string primeiros_caracteres(const std::string& texto, std::size_t n) {
  std::size_t contados = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
      // The cut waits for the start of character n + 1, so the last kept one has all its bytes:
      // for "ação" and n = 2 it happens at byte 3 and gives "aç". A text of n characters or fewer
      // never gets here and is returned whole.
      if (contados == n) return texto.substr(0, i);
      ++contados;
    }
  }
  return texto;
}

DataCivil data_local(std::chrono::system_clock::time_point instante) {
  const std::time_t segundos = std::chrono::system_clock::to_time_t(instante);
  std::tm local{};
  // localtime_r fills the caller's struct, where plain localtime would share one static buffer
  // between threads.
  localtime_r(&segundos, &local);
  // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string data_iso(const DataCivil& data) {
  char texto[32];
  // Zero padding keeps the width fixed, so 5 March 2024 is "2024-03-05" and four-digit years sort
  // as text in date order.
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02d", data.ano, data.mes, data.dia);
  return texto;
}

std::string data_exibida(const DataCivil& data) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%02d/%02d/%04d", data.dia, data.mes, data.ano);
  return texto;
}

std::string texto_tarefa_do_dia(const Json& tarefa) {
  std::string texto = texto_de(tarefa, "titulo");
  std::string caderno = texto_de(tarefa, "nomeCaderno");
  if (!caderno.empty()) texto += " — " + caderno;
  return texto;
}

std::string titulo_resultado_caderno(const Json& caderno) {
  std::string nome = texto_de(caderno, "nome");
  return nome.empty() ? "(sem nome)" : nome;
}

std::string titulo_resultado_pagina(const Json& pagina) {
  std::string titulo = texto_de(pagina, "titulo");
  return titulo.empty() ? "(sem título)" : titulo;
}

std::string trecho_resultado(const Json& pagina) {
  // The limit is in characters, so accented text may take more than 60 bytes. No ellipsis marks
  // the cut.
  return primeiros_caracteres(texto_de(pagina, "conteudo"), 60);
}

std::string sem_resultado(const std::string& termo) { return "Nenhum resultado pra \"" + termo + "\"."; }

std::string link_pronto(const std::string& caderno_nome) {
  return "Link pronto pra \"" + caderno_nome + "\":";
}

std::string falha_ao_gerar_link(const std::string& mensagem) {
  // The message is appended as it comes, so its final punctuation is the caller's.
  return "Não consegui gerar o link: " + mensagem;
}

std::string pergunta_excluir_caderno(const std::string& nome) {
  return "Isso vai apagar \"" + nome + "\" e todas as páginas dentro dele. Não dá pra desfazer. Continuar?";
}

std::string pergunta_excluir_pagina(const Json& pagina) {
  return "Tem certeza que quer excluir \"" + texto_de(pagina, "titulo") + "\"? Não dá pra desfazer.";
}

}  // namespace lumaris::regras
