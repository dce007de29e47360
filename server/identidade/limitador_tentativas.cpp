#include "identidade/limitador_tentativas.h"

#include <algorithm>

namespace lumaris::servidor::identidade {

LimitadorTentativas::LimitadorTentativas(int max_falhas, std::chrono::seconds janela, std::size_t max_chaves)
    : max_falhas_(max_falhas), janela_(janela), max_chaves_(max_chaves) {}

bool LimitadorTentativas::bloqueado(const std::string& chave, Instante agora) {
  std::lock_guard trava(mutex_);
  auto it = registros_.find(chave);
  if (it == registros_.end()) return false;
  if (agora - it->second.inicio >= janela_) {
    registros_.erase(it);
    return false;
  }
  return it->second.falhas >= max_falhas_;
}

void LimitadorTentativas::registrar_falha(const std::string& chave, Instante agora) {
  std::lock_guard trava(mutex_);
  auto it = registros_.find(chave);
  if (it != registros_.end() && agora - it->second.inicio >= janela_) {
    registros_.erase(it);
    it = registros_.end();
  }
  if (it == registros_.end()) {
    if (registros_.size() >= max_chaves_) abrir_espaco(agora);
    it = registros_.emplace(chave, Registro{0, agora}).first;
  }
  ++it->second.falhas;
}

void LimitadorTentativas::esquecer(const std::string& chave) {
  std::lock_guard trava(mutex_);
  registros_.erase(chave);
}

std::size_t LimitadorTentativas::chaves_guardadas() {
  std::lock_guard trava(mutex_);
  return registros_.size();
}

void LimitadorTentativas::abrir_espaco(Instante agora) {
  std::erase_if(registros_, [&](const auto& par) { return agora - par.second.inicio >= janela_; });
  if (registros_.size() < max_chaves_) return;
  auto mais_antigo = std::min_element(registros_.begin(), registros_.end(), [](const auto& a, const auto& b) {
    return a.second.inicio < b.second.inicio;
  });
  registros_.erase(mais_antigo);
}

}  // namespace lumaris::servidor::identidade
