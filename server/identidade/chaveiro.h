// This server's own signing keys, kept in the identity database so that every instance on it
// signs and verifies with the same ones. Each key signs for a set lifetime; the next one is
// stored an hour before its turn, so that every instance has read it before the first token
// it signs arrives; a key goes once the last token it signed has expired. The private halves
// are stored encrypted with the data folder's Cofre.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/cofre.h"
#include "identidade/armazenamento.h"
#include "identidade/chave_rsa.h"

namespace lumaris::servidor::identidade {

class Chaveiro {
 public:
  // `vida_s`: how long each key signs; `validade_tokens_s`: how long after a key stops
  // signing its tokens may still be presented. When `arquivo_antigo` (the PEM file an earlier
  // version kept its key in) exists, its key moves into the database, so that the tokens it
  // signed stay valid, and the file is removed. Makes a key when none signs now. Throws
  // std::runtime_error when the file is not a key or the signing key cannot be decrypted.
  Chaveiro(ArmazenamentoIdentidade& armazenamento, const Cofre& cofre, std::int64_t vida_s,
           std::int64_t validade_tokens_s, std::function<std::int64_t()> agora_s,
           const std::filesystem::path& arquivo_antigo);

  // The key that signs now. Thread-safe, as are the others.
  std::shared_ptr<const ChaveAssinatura> para_assinar();
  // The public key named `kid`, while tokens it signed may still be live.
  std::optional<ChavePublica> para_verificar(std::string_view kid);
  // Every live key as a JSON Web Key Set.
  nlohmann::json jwks();

 private:
  struct Entrada {
    ChaveGuardada guardada;
    ChavePublica publica;
    std::shared_ptr<const ChaveAssinatura> privada;  // decrypted when first needed
  };

  void importar(const std::filesystem::path& arquivo, std::int64_t agora);
  void recarregar(std::int64_t agora);
  // Reloads when the keys read are old, and stores the key that must sign now or next.
  void garantir(std::int64_t agora);
  Entrada* assinante(std::int64_t agora);
  // The signing key at `agora` after garantir(), its private half decrypted.
  std::shared_ptr<const ChaveAssinatura> abrir_assinante(std::int64_t agora);
  // Stores `chave` as the next generation; false when another instance stored one first.
  bool guardar(const ChaveAssinatura& chave, std::int64_t assina_de, std::int64_t assina_ate,
               std::int64_t agora);
  bool viva(const Entrada& entrada, std::int64_t agora) const;

  ArmazenamentoIdentidade& armazenamento_;
  const Cofre& cofre_;
  const std::int64_t vida_s_;
  const std::int64_t validade_tokens_s_;
  const std::function<std::int64_t()> agora_s_;
  std::mutex mutex_;
  std::vector<Entrada> entradas_;  // by generation
  std::int64_t lidas_em_ = 0;      // when entradas_ was read from the database
};

}  // namespace lumaris::servidor::identidade
