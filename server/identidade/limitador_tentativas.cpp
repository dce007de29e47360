#include "identidade/limitador_tentativas.h"

#include <utility>

namespace lumaris::servidor::identidade {

namespace {

std::int64_t segundos(LimitadorTentativas::Instante instante) {
  return std::chrono::floor<std::chrono::seconds>(instante.time_since_epoch()).count();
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
  return armazenamento_.falhas(nome_, chave, segundos(agora) - janela_.count()) >= max_falhas_;
}

void LimitadorTentativas::registrar_falha(const std::string& chave, Instante agora) {
  armazenamento_.registrar_falha(nome_, chave, segundos(agora), janela_.count(), max_chaves_);
}

void LimitadorTentativas::esquecer(const std::string& chave) { armazenamento_.esquecer_falhas(nome_, chave); }

std::size_t LimitadorTentativas::chaves_guardadas() { return armazenamento_.chaves_com_falhas(nome_); }

}  // namespace lumaris::servidor::identidade
