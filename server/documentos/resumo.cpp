// The summary endpoint: one OpenAI-compatible chat completion, bounded in time and size, and the
// extractive summary whenever it does not give a usable text.
#include "documentos/resumo.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace lumaris::documentos {

namespace {

// The limit counts bytes of notebook text before JSON escaping, so the request body can be larger
// than this.
constexpr std::size_t kLimiteTextoModelo = 24000;
constexpr std::size_t kLimiteResposta = 1024 * 1024;

constexpr const char* kInstrucao =
    "Você resume cadernos escolares para um estudante que usa leitor de tela. Escreva em português do "
    "Brasil, em parágrafos curtos, sem tabelas, sem listas com símbolos, sem markdown e sem emojis. Primeiro "
    "os assuntos principais, agrupados pelo título da página. Depois as tarefas pendentes com as datas de "
    "entrega, as atrasadas primeiro. Use só o que está no caderno; se ele estiver vazio, diga isso com "
    "gentileza.";

// curl calls this once per received chunk, with n as its byte count. With 1,048,000 bytes held, a
// chunk of 1,000 would pass 1,048,576, so it returns 0, the transfer ends in an error and resumir
// falls back to the extractive summary.
std::size_t guardar(char* dados, std::size_t, std::size_t n, void* destino) {
  auto* texto = static_cast<std::string*>(destino);
  // Returning less than was given makes curl stop the transfer.
  if (texto->size() + n > kLimiteResposta) return 0;
  texto->append(dados, n);
  return n;
}

// At most `limite` bytes, never cutting a UTF-8 character in half.
std::string cortado(const std::string& texto, std::size_t limite) {
  if (texto.size() <= limite) return texto;
  // texto[fim] is the first byte left out; while it is a continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back. For "ação" with limite 2, byte 2 is the second half
  // of "ç", so fim drops to 1 and "a" remains.
  std::size_t fim = limite;
  while (fim > 0 && (static_cast<unsigned char>(texto[fim]) & 0xC0) == 0x80) --fim;
  return texto.substr(0, fim);
}

std::string estado(const PaginaDocumento& pagina) {
  std::string texto = pagina.tarefa ? "tarefa" : "nota";
  if (!pagina.entrega.empty()) texto += ", entrega " + pagina.entrega;
  // Completion wins over lateness: a task with both flags set reads "concluída". Notes get no
  // status, though they may carry a delivery date.
  if (pagina.tarefa)
    texto += pagina.concluida ? ", concluída" : pagina.atrasada ? ", atrasada" : ", pendente";
  return texto;
}

// One deleter serves both curl types; unique_ptr picks the overload by pointer type, so each early
// return in pedir_ao_modelo still frees what it holds.
struct LiberaCurl {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* lista) const { curl_slist_free_all(lista); }
};

}  // namespace

std::string texto_para_modelo(const DocumentoCaderno& documento, std::size_t limite) {
  std::string texto = "Caderno: " + documento.nome + "\n";
  if (!documento.materia.empty()) texto += "Matéria: " + documento.materia + "\n";
  if (!documento.professor.empty()) texto += "Professor: " + documento.professor + "\n";
  for (const auto& pagina : documento.paginas) {
    texto += "\nPágina: " + pagina.titulo + " (" + estado(pagina) + ")\n";
    if (!pagina.conteudo.empty()) texto += pagina.conteudo + "\n";
  }
  if (texto.size() <= limite) return texto;
  // The marker is added after the cut, so a shortened result can exceed `limite` by the marker's
  // length. It tells the model that the notebook goes on.
  return cortado(texto, limite) + "\n[o restante do caderno foi cortado]";
}

// The body reads config_ because the parameter has already been moved from. The stream is kept by
// reference and must outlive this object.
Resumidor::Resumidor(ConfigResumo config, std::ostream& registro)
    : config_(std::move(config)), registro_(registro) {
  // Once, before any thread uses curl.
  if (!config_.url.empty()) curl_global_init(CURL_GLOBAL_DEFAULT);
}

Resumidor::~Resumidor() {
  // The same condition as in the constructor keeps the global init and cleanup calls paired.
  if (!config_.url.empty()) curl_global_cleanup();
}

std::string Resumidor::resumir(const DocumentoCaderno& documento) const {
  if (!config_.url.empty()) {
    std::string falha;
    // An empty url skips the request altogether; otherwise each nullopt leaves its reason in
    // `falha`, and control drops to the extractive summary below.
    if (auto texto = pedir_ao_modelo(documento, falha)) return *texto;
    // One write per line: request threads share the log.
    registro_ << ("summary service failed (" + falha + "); answered with the extractive summary\n")
              << std::flush;
  }
  return resumo_extrativo(documento);
}

// Each call builds its own handle, headers and buffers, so concurrent calls share only config_,
// which is read and not changed.
std::optional<std::string> Resumidor::pedir_ao_modelo(const DocumentoCaderno& documento,
                                                      std::string& falha) const {
  // nlohmann::json turns a braced list into an object when each element is a pair starting with a
  // string, and into an array otherwise. The brace depth therefore makes "messages" an array of
  // two objects; removing a level changes the JSON.
  nlohmann::json pedido = {
      {"model", config_.modelo},
      {"temperature", 0.3},
      {"messages",
       {{{"role", "system"}, {"content", kInstrucao}},
        {{"role", "user"}, {"content", texto_para_modelo(documento, kLimiteTextoModelo)}}}}};
  // Invalid UTF-8 in stored text becomes U+FFFD rather than a failed request.
  const auto corpo = pedido.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::unique_ptr<CURL, LiberaCurl> curl(curl_easy_init());
  if (!curl) {
    falha = "curl could not start";
    return std::nullopt;
  }
  std::unique_ptr<curl_slist, LiberaCurl> cabecalhos(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!config_.chave.empty()) {
    const std::string autorizacao = "Authorization: Bearer " + config_.chave;
    // Appending returns the head of the list, so ownership is released first and taken back from
    // the result. A plain reset would free the list still in use.
    cabecalhos.reset(curl_slist_append(cabecalhos.release(), autorizacao.c_str()));
  }
  std::string resposta;
  curl_easy_setopt(curl.get(), CURLOPT_URL, config_.url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect would carry the key to an address nobody configured.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, cabecalhos.get());
  // curl keeps this pointer without copying the body, so `corpo` must live until curl_easy_perform
  // returns. The header list has the same requirement.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, corpo.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(config_.tempo_limite.count()));
  // Keeps curl from using signals for timeouts, which would be unsafe with several request
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, guardar);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &resposta);
  const CURLcode resultado = curl_easy_perform(curl.get());
  if (resultado != CURLE_OK) {
    falha = curl_easy_strerror(resultado);
    return std::nullopt;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // curl reports success for HTTP error answers too, so the status needs its own test. An
  // unfollowed redirect also ends here, for example as "HTTP 302".
  if (status != 200) {
    falha = "HTTP " + std::to_string(status);
    return std::nullopt;
  }
  // With exceptions off, malformed JSON gives a discarded value that is not an object, so it
  // reaches the "no summary text" failure below. Each level's type is checked before it is
  // indexed.
  auto json = nlohmann::json::parse(resposta, nullptr, false);
  const nlohmann::json* conteudo = nullptr;
  if (json.is_object() && json.contains("choices") && json["choices"].is_array() &&
      !json["choices"].empty()) {
    const auto& escolha = json["choices"][0];
    if (escolha.is_object() && escolha.contains("message") && escolha["message"].is_object() &&
        escolha["message"].contains("content"))
      conteudo = &escolha["message"]["content"];
  }
  if (!conteudo || !conteudo->is_string() ||
      conteudo->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos) {
    falha = "the answer held no summary text";
    return std::nullopt;
  }
  auto texto = conteudo->get<std::string>();
  // The blank check above guarantees that both searches find a character. For "  Oi\n", inicio is
  // 2 and the last position 3, giving length 2.
  const auto inicio = texto.find_first_not_of(" \t\r\n");
  return texto.substr(inicio, texto.find_last_not_of(" \t\r\n") - inicio + 1);
}

}  // namespace lumaris::documentos
