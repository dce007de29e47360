// Sentences scored over the notebook's own words (Portuguese stop words left out), the best few
// in their original order under their page's title, then the pending tasks, overdue first.
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "documentos/resumo.h"

namespace lumaris::documentos {

namespace {

// Folded (lower case, no accents); words of fewer than three letters never count anyway.
const std::set<std::string>& palavras_vazias() {
  // Entries must have the form that dobrada produces, or they never match: "nao", not "não". The
  // static set is built once, on first use.
  static const std::set<std::string> lista = {
      "aos",   "aquela", "aquelas", "aquele", "aqueles", "aquilo", "ate",    "bem",    "cada",   "com",
      "como",  "das",    "del",     "depois", "des",     "deve",   "devem",  "dos",    "ela",    "elas",
      "ele",   "eles",   "entao",   "entre",  "era",     "eram",   "essa",   "essas",  "esse",   "esses",
      "esta",  "estao",  "estar",   "estas",  "estava",  "este",   "estes",  "esteve", "isso",   "isto",
      "lhe",   "lhes",   "mais",    "mas",    "mesma",   "mesmo",  "meu",    "meus",   "minha",  "minhas",
      "muita", "muitas", "muito",   "muitos", "nao",     "nas",    "nem",    "nos",    "nossa",  "nossas",
      "nosso", "nossos", "num",     "numa",   "onde",    "outra",  "outras", "outro",  "outros", "para",
      "pela",  "pelas",  "pelo",    "pelos",  "pode",    "podem",  "pois",   "por",    "porque", "pra",
      "pro",   "qual",   "quais",   "quando", "que",     "quem",   "sao",    "sem",    "ser",    "sera",
      "seu",   "seus",   "sim",     "sob",    "sobre",   "sua",    "suas",   "tambem", "tem",    "ter",
      "teve",  "tinha",  "toda",    "todas",  "todo",    "todos",  "uma",    "umas",   "uns",    "vai",
      "vao",   "voce",   "voces",   "foi",    "foram",   "faz",    "fazer",  "ainda",  "antes",  "apos",
      "cujo",  "cuja",   "seja",    "sejam",  "tudo",    "nada",   "algum",  "alguma", "alguns", "algumas",
      "aqui",  "ali",    "assim",   "agora",  "sempre",  "nunca",  "tao",    "tanto",  "quanto", "contra",
      "desde", "havia",  "dela",    "dele",   "delas",   "deles",  "nela",   "nele",   "numas",  "nuns"};
  return lista;
}

// Canonical decomposition splits "ç" into "c" plus a combining mark; the marks are then dropped
// and case is folded, so "Lição" and "licao" count as the same word. If the normalizer is
// unavailable, accents stay and only case is folded.
std::string dobrada(const icu::UnicodeString& palavra) {
  UErrorCode erro = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(erro);
  icu::UnicodeString separada = U_SUCCESS(erro) ? nfd->normalize(palavra, erro) : palavra;
  icu::UnicodeString sem_acentos;
  for (int32_t i = 0; i < separada.length();) {
    UChar32 c = separada.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) sem_acentos.append(c);
    // Advances by one or two UTF-16 units, so a surrogate pair is handled as one character.
    i += U16_LENGTH(c);
  }
  std::string texto;
  sem_acentos.foldCase().toUTF8String(texto);
  return texto;
}

// The words of a text that carry meaning, folded.
std::vector<std::string> palavras(const icu::UnicodeString& texto) {
  UErrorCode erro = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale("pt", "BR"), erro));
  std::vector<std::string> lista;
  // Without an iterator the list is empty, which makes frases_da_pagina discard the sentence.
  if (U_FAILURE(erro)) return lista;
  it->setText(texto);
  for (int32_t inicio = it->first(), fim = it->next(); fim != icu::BreakIterator::DONE;
       inicio = fim, fim = it->next()) {
    // The status describes the segment ending at `fim`. Only the letter range passes, which leaves
    // out spaces, punctuation and numbers.
    if (it->getRuleStatus() < UBRK_WORD_LETTER || it->getRuleStatus() >= UBRK_WORD_KANA) continue;
    auto palavra = dobrada(texto.tempSubStringBetween(inicio, fim));
    // Length is counted in characters after folding, not in UTF-8 bytes: "pé" becomes "pe" and is
    // dropped, while "pés" becomes "pes" and stays.
    if (icu::UnicodeString::fromUTF8(palavra).countChar32() < 3 || palavras_vazias().count(palavra)) continue;
    lista.push_back(std::move(palavra));
  }
  return lista;
}

// `pagina` indexes documento.paginas, and `ordem` is the sentence's position across the whole
// notebook, used to restore reading order after ranking. `palavras` keeps repeats, so a repeated
// word adds to the score each time.
struct Frase {
  std::size_t pagina;
  std::size_t ordem;
  std::string texto;
  std::vector<std::string> palavras;
  double nota = 0;
};

std::string aparado(const std::string& texto) {
  const char* brancos = " \t\r\n";
  auto inicio = texto.find_first_not_of(brancos);
  if (inicio == std::string::npos) return {};
  return texto.substr(inicio, texto.find_last_not_of(brancos) - inicio + 1);
}

// A sentence read aloud should not run for minutes: long ones end at a word near 300 characters.
std::string encurtada(const std::string& frase) {
  auto u = icu::UnicodeString::fromUTF8(frase);
  // Lengths are in UTF-16 units. The margin between 300 and 320 keeps a sentence that is only
  // slightly too long whole.
  if (u.length() <= 320) return frase;
  auto corte = u.lastIndexOf(u' ', 0, 300);
  std::string texto;
  // A last space at 290 cuts there; one at 150 would lose too much, so the cut falls at 300 even
  // inside a word.
  u.tempSubString(0, corte > 200 ? corte : 300).toUTF8String(texto);
  return texto + "…";
}

// Lines first (a list item has no full stop), then the sentences within each line.
void frases_da_pagina(const std::string& conteudo, std::size_t pagina, std::vector<Frase>& frases) {
  UErrorCode erro = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createSentenceInstance(icu::Locale("pt", "BR"), erro));
  if (U_FAILURE(erro)) return;
  std::size_t inicio = 0;
  while (inicio < conteudo.size()) {
    auto fim = conteudo.find('\n', inicio);
    if (fim == std::string::npos) fim = conteudo.size();
    auto linha = icu::UnicodeString::fromUTF8(conteudo.substr(inicio, fim - inicio));
    // Skips the newline. After a last line without one, inicio becomes size + 1 and the loop ends.
    inicio = fim + 1;
    // The iterator refers to `linha` rather than copying it, so `linha` must stay alive and
    // unchanged through the inner loop.
    it->setText(linha);
    for (int32_t a = it->first(), b = it->next(); b != icu::BreakIterator::DONE; a = b, b = it->next()) {
      auto pedaco = linha.tempSubStringBetween(a, b);
      std::string texto;
      pedaco.toUTF8String(texto);
      texto = aparado(texto);
      // Words come from the full sentence, so the score also covers text that encurtada later cuts
      // off.
      auto lista = palavras(pedaco);
      // Fragments of one or two words ("Ok.", "Ver livro.") say nothing on their own.
      if (lista.size() < 3) continue;
      // The vector's size before the insertion serves as `ordem`; it keeps growing across pages
      // because destaques passes the same vector for each one.
      frases.push_back({pagina, frases.size(), encurtada(texto), std::move(lista)});
    }
  }
}

std::string contagem(std::size_t n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string titulo_de(const PaginaDocumento& pagina) {
  return pagina.titulo.empty() ? "Página sem título" : pagina.titulo;
}

std::string abertura(const DocumentoCaderno& documento) {
  std::size_t tarefas = 0;
  // The flag adds 1 for a task and 0 for a note; the remaining pages are reported as notes.
  for (const auto& pagina : documento.paginas) tarefas += pagina.tarefa;
  std::string texto = "O caderno \"" + documento.nome + "\"";
  if (!documento.materia.empty()) texto += ", de " + documento.materia + ",";
  texto += " tem " + contagem(documento.paginas.size(), "página", "páginas") + ": " +
           contagem(documento.paginas.size() - tarefas, "nota", "notas") + " e " +
           contagem(tarefas, "tarefa", "tarefas") + ".";
  return texto;
}

// Collects sentences from all pages, weighs their words by frequency, keeps the best ones and
// groups them into one paragraph per page. An empty result means that no sentence qualified, which
// resumo_extrativo reports in its own words.
std::vector<std::string> destaques(const DocumentoCaderno& documento) {
  std::vector<Frase> frases;
  for (std::size_t i = 0; i < documento.paginas.size(); ++i)
    frases_da_pagina(documento.paginas[i].conteudo, i, frases);
  if (frases.empty()) return {};

  // Title words count twice: the student named the page after what matters in it.
  std::map<std::string, double> frequencia;
  for (const auto& frase : frases)
    for (const auto& palavra : frase.palavras) frequencia[palavra] += 1;
  // Each title occurrence adds 2 to a word already found in some sentence: two uses in sentences
  // and one in a title give 4. Words found only in titles are left out, since they would raise
  // `maior` without helping any sentence.
  for (const auto& pagina : documento.paginas)
    for (const auto& palavra : palavras(icu::UnicodeString::fromUTF8(pagina.titulo)))
      if (frequencia.count(palavra)) frequencia[palavra] += 2;
  double maior = 1;
  for (const auto& [palavra, n] : frequencia) maior = std::max(maior, n);
  for (auto& frase : frases) {
    double soma = 0;
    for (const auto& palavra : frase.palavras) soma += frequencia[palavra] / maior;
    // Dividing by the square root softens the advantage of length without removing it. Four words
    // of weight 1 score 4 / 2 = 2; nine of weight 0.5 score 4.5 / 3 = 1.5; nine of weight 1 score
    // 3.
    frase.nota = soma / std::sqrt(static_cast<double>(frase.palavras.size()));
  }

  // A third of the sentences, rounded up, between 1 and 6: 4 sentences give 2, 7 give 3, and 16 or
  // more give 6.
  const std::size_t quantas = std::clamp<std::size_t>((frases.size() + 2) / 3, 1, 6);
  auto escolhidas = frases;
  // The stable sort lets the earlier sentence win when scores tie at the cut.
  std::stable_sort(escolhidas.begin(), escolhidas.end(),
                   [](const Frase& a, const Frase& b) { return a.nota > b.nota; });
  escolhidas.resize(std::min(quantas, escolhidas.size()));
  // Back to reading order, which also puts sentences of the same page side by side, as the
  // grouping below needs.
  std::sort(escolhidas.begin(), escolhidas.end(),
            [](const Frase& a, const Frase& b) { return a.ordem < b.ordem; });

  std::vector<std::string> paragrafos;
  // The inner loop advances `i`, so the outer one has no increment. Grouping compares page
  // indexes, not titles, so two pages with the same title keep separate paragraphs.
  for (std::size_t i = 0; i < escolhidas.size();) {
    const auto pagina = escolhidas[i].pagina;
    std::string paragrafo = titulo_de(documento.paginas[pagina]) + ":";
    for (; i < escolhidas.size() && escolhidas[i].pagina == pagina; ++i)
      paragrafo += " " + escolhidas[i].texto;
    paragrafos.push_back(std::move(paragrafo));
  }
  return paragrafos;
}

std::vector<std::string> pendencias(const DocumentoCaderno& documento) {
  // These pointers refer to pages inside `documento`, so sorting moves no page data.
  std::vector<const PaginaDocumento*> pendentes;
  for (const auto& pagina : documento.paginas)
    if (pagina.tarefa && !pagina.concluida) pendentes.push_back(&pagina);
  if (pendentes.empty()) return {"Nenhuma tarefa pendente."};
  // Overdue first, then by due date; tasks without a real date last, in list order.
  std::stable_sort(pendentes.begin(), pendentes.end(),
                   [](const PaginaDocumento* a, const PaginaDocumento* b) {
                     if (a->atrasada != b->atrasada) return a->atrasada;
                     // Without this test an empty string would sort before each date and put
                     // undated tasks first.
                     if (a->entrega_ordenavel.empty() != b->entrega_ordenavel.empty())
                       return b->entrega_ordenavel.empty();
                     // This is a text comparison, so entrega_ordenavel must be written so that
                     // text order is date order.
                     return a->entrega_ordenavel < b->entrega_ordenavel;
                   });
  std::size_t atrasadas = 0;
  for (const auto* tarefa : pendentes) atrasadas += tarefa->atrasada;
  // Builds headings such as "Tarefa pendente: 1." or "Tarefas pendentes: 3, 1 atrasada."
  std::string cabeca =
      pendentes.size() == 1 ? "Tarefa pendente: 1" : "Tarefas pendentes: " + std::to_string(pendentes.size());
  if (atrasadas > 0)
    cabeca += atrasadas == 1 ? ", 1 atrasada" : ", " + std::to_string(atrasadas) + " atrasadas";
  std::vector<std::string> linhas{cabeca + "."};
  // The wording depends on `entrega`, while the order used entrega_ordenavel, so a task sorted
  // among the undated ones can still show its delivery text.
  for (const auto* tarefa : pendentes) {
    std::string linha = titulo_de(*tarefa);
    if (tarefa->atrasada)
      linha += ": atrasada, a entrega era " + tarefa->entrega + ".";
    else if (!tarefa->entrega.empty())
      linha += ": entrega " + tarefa->entrega + ".";
    else
      linha += ": sem data de entrega.";
    linhas.push_back(std::move(linha));
  }
  return linhas;
}

}  // namespace

std::string resumo_extrativo(const DocumentoCaderno& documento) {
  // Returning here keeps an empty notebook from being described with zero counts and a task
  // section.
  if (documento.paginas.empty())
    return "O caderno \"" + documento.nome +
           "\" ainda não tem páginas. Quando você escrever notas ou tarefas nele, o resumo aparece aqui.";
  std::vector<std::string> paragrafos{abertura(documento)};
  auto principais = destaques(documento);
  if (principais.empty())
    paragrafos.push_back("As páginas ainda não têm texto para resumir.");
  else
    paragrafos.insert(paragrafos.end(), principais.begin(), principais.end());
  std::string tarefas;
  // Task lines are joined with single newlines, so the heading and its tasks form one paragraph;
  // blank lines separate only the larger blocks. pendencias returns at least one line, so this
  // paragraph is not empty.
  for (const auto& linha : pendencias(documento)) tarefas += (tarefas.empty() ? "" : "\n") + linha;
  paragrafos.push_back(std::move(tarefas));

  std::string texto;
  for (const auto& paragrafo : paragrafos) texto += (texto.empty() ? "" : "\n\n") + paragrafo;
  return texto;
}

}  // namespace lumaris::documentos
