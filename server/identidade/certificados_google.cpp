/*
 * Downloads a set of public keys over HTTP and looks them up by key id. chave() answers from the
 * set in memory when it can and otherwise calls buscar(), which picks a reader by formato_ and
 * replaces the whole set at once. Lookups hold mutex_ only briefly, while busca_ spans the
 * download, so threads whose key is current don't wait for the network. A failed download leaves
 * the old set in place.
 */
#include "identidade/certificados_google.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "comum/erros.h"
#include "comum/utilidades.h"

namespace lumaris::servidor::identidade {

namespace {

// Seconds of the max-age directive; 0 when there is none.
long max_age(std::string cache_control) {
  std::transform(cache_control.begin(), cache_control.end(), cache_control.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto pos = cache_control.find("max-age=");
  if (pos == std::string::npos) return 0;
  // "public, max-age=19204, private" builds 1, 19, 192 and so on up to 19204, and the comma ends
  // the loop.
  long segundos = 0;
  for (pos += 8; pos < cache_control.size() && std::isdigit(static_cast<unsigned char>(cache_control[pos]));
       ++pos) {
    segundos = segundos * 10 + (cache_control[pos] - '0');
    // Stopping just past a year keeps a very long digit string from overflowing `segundos`.
    if (segundos > 365L * 24 * 3600) break;
  }
  return segundos;
}

using Chaves = std::map<std::string, ChavePublica>;

Chaves ler_certificados(const nlohmann::json& json) {
  Chaves chaves;
  if (!json.is_object()) return chaves;
  for (const auto& [kid, pem] : json.items()) {
    // An unusable entry is skipped alone, so the other keys still load.
    if (!pem.is_string()) continue;
    if (auto chave = ChavePublica::de_certificado_pem(pem.get<std::string>())) chaves.emplace(kid, *chave);
  }
  return chaves;
}

// Only RSA signing keys meant for RS256; a key that says it is for something else is left out.
Chaves ler_jwks(const nlohmann::json& json) {
  Chaves chaves;
  if (!json.is_object() || !json.contains("keys") || !json["keys"].is_array()) return chaves;
  // Gives an empty string for a missing or non-string member, so a numeric "use" is present but
  // not "sig", and its key is skipped.
  auto texto = [](const nlohmann::json& chave, const char* nome) {
    auto it = chave.find(nome);
    return it != chave.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& chave : json["keys"]) {
    if (!chave.is_object() || texto(chave, "kty") != "RSA" || texto(chave, "kid").empty()) continue;
    if (chave.contains("use") && texto(chave, "use") != "sig") continue;
    if (chave.contains("alg") && texto(chave, "alg") != "RS256") continue;
    if (auto publica = ChavePublica::de_jwk(texto(chave, "n"), texto(chave, "e")))
      chaves.emplace(texto(chave, "kid"), *publica);
  }
  return chaves;
}

}  // namespace

CertificadosGoogle::CertificadosGoogle(std::string url, Relogio relogio, Formato formato,
                                       const std::string& setting)
    : url_(std::move(url)), relogio_(std::move(relogio)), formato_(formato) {
  bool seguro = url_.rfind("https://", 0) == 0;
  // Tests url_ because `url` has already been moved from.
  if (!seguro && !(url_.rfind("http://", 0) == 0 && host_loopback(host_da_url(url_))))
    throw ErroConfiguracao(setting + " must be an https:// address");
}

std::optional<ChavePublica> CertificadosGoogle::chave(const std::string& kid) {
  // Returns the key, if held, and whether a fetch is due. It locks mutex_ itself, so it must not
  // be called with that mutex held.
  auto procurar = [&]() -> std::pair<std::optional<ChavePublica>, bool> {
    std::lock_guard trava(mutex_);
    Instante agora = relogio_();
    auto it = chaves_.find(kid);
    // After a fetch at 12:00:00, an unknown id at 12:00:10 gets no new fetch, but one at 12:00:30
    // does.
    bool pode_buscar = !ultima_busca_ || agora - *ultima_busca_ >= kIntervaloMinimo;
    bool precisa = it == chaves_.end() || agora >= validas_ate_;
    std::optional<ChavePublica> achada;
    if (it != chaves_.end()) achada = it->second;
    return {achada, precisa && pode_buscar};
  };
  auto [achada, buscar_agora] = procurar();
  if (!buscar_agora) return achada;
  {
    std::lock_guard trava(busca_);
    // Another thread may have fetched while this one waited.
    if (procurar().second) buscar();
  }
  return procurar().first;
}

void CertificadosGoogle::buscar() {
  {
    std::lock_guard trava(mutex_);
    // Recorded before the request, so a failed attempt also counts towards kIntervaloMinimo.
    ultima_busca_ = relogio_();
  }
  auto inicio_caminho = url_.find('/', url_.find("://") + 3);
  std::string origem = url_.substr(0, inicio_caminho);
  std::string caminho = inicio_caminho == std::string::npos ? "/" : url_.substr(inicio_caminho);

  httplib::Client cliente(origem);
  cliente.set_connection_timeout(10);
  cliente.set_read_timeout(10);
  cliente.enable_server_certificate_verification(true);
  auto resposta = cliente.Get(caminho);
  if (!resposta || resposta->status != 200) return;
  // With exceptions off, malformed text gives a discarded value, which both readers turn into an
  // empty map.
  auto json = nlohmann::json::parse(resposta->body, nullptr, false);
  // A set that yields no key keeps the previous one.
  Chaves novas = formato_ == Formato::jwks ? ler_jwks(json) : ler_certificados(json);
  if (novas.empty()) return;
  std::lock_guard trava(mutex_);
  chaves_ = std::move(novas);
  // Without a max-age the set expires at once, and only kIntervaloMinimo spaces the fetches.
  validas_ate_ = relogio_() + std::chrono::seconds(max_age(resposta->get_header_value("Cache-Control")));
}

}  // namespace lumaris::servidor::identidade
