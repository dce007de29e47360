// Google's sign-in key set served on loopback, with a count of the fetches.
#pragma once

#include <mutex>

#include "apoio.h"
#include "tokens.h"

namespace lumaris::servidor::teste_identidade {

// Serves the keys published so far and counts the fetches, so a test can add a key between
// requests and see whether the set was fetched again.
class FixtureJwks {
 public:
  FixtureJwks() {
    http_.servidor().Get("/oauth2/v3/certs", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard trava(mutex_);
      ++buscas_;
      res.set_header("Cache-Control", "public, max-age=600");
      res.set_content(json{{"keys", chaves_}}.dump(), "application/json");
    });
  }
  void publicar(const std::string& kid, const identidade::ChaveAssinatura& chave) {
    std::lock_guard trava(mutex_);
    chaves_.push_back(jwk(kid, chave));
  }
  // Appended as given; an entry with the same kid stays beside it.
  void publicar_bruto(json chave) {
    std::lock_guard trava(mutex_);
    chaves_.push_back(std::move(chave));
  }
  int buscas() {
    std::lock_guard trava(mutex_);
    return buscas_;
  }
  std::string url() const { return http_.url() + "/oauth2/v3/certs"; }

 private:
  std::mutex mutex_;
  json chaves_ = json::array();
  int buscas_ = 0;
  // Declared last, so destroyed first: its thread is joined while the mutex and keys its handler
  // uses still exist.
  ServidorHttp http_;
};

}  // namespace lumaris::servidor::teste_identidade
