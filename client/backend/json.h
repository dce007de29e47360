// The JSON type of request and answer bodies, for code that needs it without the API client.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace lumaris {

// Request and answer bodies keep their members in the order they were written.
using Json = nlohmann::ordered_json;

// A record's identifier exactly as the backend gave it, a text or a number, so that it goes back
// in request bodies the same way: a notebook 42 is sent back as 42, never as "42". A text given
// by hand (a test, an empty context) makes a text identifier.
class Identificador {
 public:
  Identificador() = default;
  Identificador(std::string texto) : valor_(std::move(texto)) {}
  Identificador(const char* texto) : valor_(texto) {}

  // The member `chave` of `registro` when it is a text or a number; empty otherwise.
  static Identificador de(const Json& registro, const char* chave = "id") {
    Identificador id;
    if (registro.is_object()) {
      auto it = registro.find(chave);
      if (it != registro.end() && (it->is_string() || it->is_number())) id.valor_ = *it;
    }
    return id;
  }

  bool vazio() const {
    return valor_.is_null() || (valor_.is_string() && valor_.get_ref<const std::string&>().empty());
  }
  // For a request body.
  const Json& json() const { return valor_; }
  // For a query parameter, where every value is text: a number as the backend wrote it.
  std::string texto() const {
    if (valor_.is_string()) return valor_.get<std::string>();
    return valor_.is_null() ? std::string() : valor_.dump();
  }

  friend bool operator==(const Identificador& a, const Identificador& b) { return a.valor_ == b.valor_; }

 private:
  Json valor_;
};

}  // namespace lumaris
