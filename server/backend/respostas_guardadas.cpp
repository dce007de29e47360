/*
 * Keeps a map of answers by notebook and a list of the same ids in order of use, both changed
 * together under one mutex. A lookup moves its id to the front, and storing evicts from the back
 * until the new cost fits, so `usados_` stays the sum of the kept costs.
 */
#include "backend/respostas_guardadas.h"

#include <utility>

namespace lumaris::servidor {

namespace {

// What an entry costs beyond the answer's bytes: the map's node, the list's node and the keys.
constexpr std::size_t kCustoFixo = 256;

}  // namespace

RespostasGuardadas::RespostasGuardadas(std::size_t orcamento) : orcamento_(orcamento) {}

RespostasGuardadas::Corpo RespostasGuardadas::achar(const std::string& dono, const std::string& caderno,
                                                    std::int64_t versao) {
  std::lock_guard trava(mutex_);
  auto entrada = por_caderno_.find(caderno);
  if (entrada == por_caderno_.end() || entrada->second.versao != versao || entrada->second.dono != dono)
    return nullptr;
  // splice moves the node without copying it, so the iterator kept in the entry stays valid.
  recentes_.splice(recentes_.begin(), recentes_, entrada->second.uso);
  return entrada->second.corpo;
}

void RespostasGuardadas::guardar(const std::string& dono, const std::string& caderno, std::int64_t versao,
                                 Corpo corpo) {
  // The id counts twice, as map key and as list node: a 1000-byte answer, a 10-byte owner and a
  // 20-byte id cost 1000 + 10 + 40 + 256 = 1306.
  const std::size_t custo = corpo->size() + dono.size() + 2 * caderno.size() + kCustoFixo;
  // Also keeps the eviction loop from reaching an empty list: with nothing kept, a cost that
  // passes here fits.
  if (custo > orcamento_ / 8) return;
  std::lock_guard trava(mutex_);
  if (auto antiga = por_caderno_.find(caderno); antiga != por_caderno_.end()) {
    // A request that read the rows before a change may finish after one that read them after.
    if (antiga->second.versao >= versao) return;
    remover(antiga);
  }
  while (usados_ + custo > orcamento_) remover(por_caderno_.find(recentes_.back()));
  recentes_.push_front(caderno);
  por_caderno_.emplace(caderno, Entrada{dono, versao, std::move(corpo), custo, recentes_.begin()});
  usados_ += custo;
}

void RespostasGuardadas::esquecer(const std::string& caderno) {
  std::lock_guard trava(mutex_);
  if (auto entrada = por_caderno_.find(caderno); entrada != por_caderno_.end()) remover(entrada);
}

std::size_t RespostasGuardadas::usados() const {
  std::lock_guard trava(mutex_);
  return usados_;
}

// The caller holds the mutex. The list node goes first, since its iterator lives in the entry.
void RespostasGuardadas::remover(std::unordered_map<std::string, Entrada>::iterator entrada) {
  usados_ -= entrada->second.custo;
  recentes_.erase(entrada->second.uso);
  por_caderno_.erase(entrada);
}

}  // namespace lumaris::servidor
