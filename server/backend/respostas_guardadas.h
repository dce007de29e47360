// The page list's answers kept in memory, one per notebook, each for the notebook version it was
// read at. The version is a counter the database bumps in the same transaction as every change
// to the notebook's pages, so an answer kept for the version the database gives now is exactly
// what reading the rows again would give. The owner is checked by the database on every request
// before an answer is looked up here; the kept owner is compared again as a second guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumaris::servidor {

class RespostasGuardadas {
 public:
  using Corpo = std::shared_ptr<const std::string>;

  // `orcamento`: bytes of answers kept at most (0 keeps none); an answer larger than an eighth
  // of it is never kept, so that one huge notebook cannot push out everyone else's.
  explicit RespostasGuardadas(std::size_t orcamento);

  // The answer kept for `caderno` of `dono` at `versao`; null when there is none.
  Corpo achar(const std::string& dono, const std::string& caderno, std::int64_t versao);
  // Keeps `corpo` as the notebook's answer at `versao`, in place of an older version's; an
  // answer of an older version than the one kept is dropped. The least recently used answers
  // go when the budget is full.
  void guardar(const std::string& dono, const std::string& caderno, std::int64_t versao, Corpo corpo);
  // Forgets the notebook's answer (the notebook is gone).
  void esquecer(const std::string& caderno);

  // Bytes counted against the budget, answers and their keys.
  std::size_t usados() const;
  std::size_t orcamento() const { return orcamento_; }

 private:
  struct Entrada {
    std::string dono;
    std::int64_t versao = 0;
    Corpo corpo;
    std::size_t custo = 0;
    std::list<std::string>::iterator uso;  // its place in recentes_
  };

  void remover(std::unordered_map<std::string, Entrada>::iterator entrada);

  const std::size_t orcamento_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entrada> por_caderno_;
  std::list<std::string> recentes_;  // notebook ids, most recently used first
  std::size_t usados_ = 0;
};

}  // namespace lumaris::servidor
