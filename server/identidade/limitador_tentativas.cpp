#include "identidade/limitador_tentativas.h"

#include <algorithm>
#include <utility>

#include "comum/seguranca.h"

namespace lumaris::servidor::identidade {

namespace {

std::int64_t segundos(LimitadorTentativas::Instante instante) {
  return std::chrono::floor<std::chrono::seconds>(instante.time_since_epoch()).count();
}

// A key as stored: itself when it is short printable ASCII (addresses, most e-mails, and the
// two together), otherwise its SHA-256. Keys come from outside — behind a trusted proxy the
// address is what its X-Forwarded-For ends with — and the databases' column holds 512
// characters, in PostgreSQL's case of valid UTF-8 only.
std::string chave_guardada(const std::string& chave) {
  const bool simples = chave.size() <= 512 && std::all_of(chave.begin(), chave.end(), [](unsigned char c) {
                         return c >= ' ' && c < 0x7F;
                       });
  return simples ? chave : "sha256:" + sha256_hex(chave);
}

}  // namespace

LimitadorTentativas::LimitadorTentativas(ArmazenamentoIdentidade& armazenamento, std::string nome,
                                         int max_falhas, std::chrono::seconds janela, std::size_t max_chaves)
    : armazenamento_(armazenamento),
      nome_(std::move(nome)),
      max_falhas_(max_falhas),
      janela_(janela),
      max_chaves_(max_chaves) {}

bool LimitadorTentativas::bloqueado(const std::string& chave, Instante agora) {
  return armazenamento_.falhas(nome_, chave_guardada(chave), segundos(agora) - janela_.count()) >=
         max_falhas_;
}

void LimitadorTentativas::registrar_falha(const std::string& chave, Instante agora) {
  armazenamento_.registrar_falha(nome_, chave_guardada(chave), segundos(agora), janela_.count(), max_chaves_);
}

void LimitadorTentativas::esquecer(const std::string& chave) {
  armazenamento_.esquecer_falhas(nome_, chave_guardada(chave));
}

std::size_t LimitadorTentativas::chaves_guardadas() { return armazenamento_.chaves_com_falhas(nome_); }

}  // namespace lumaris::servidor::identidade
