#include "identidade/chaveiro.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace lumaris::servidor::identidade {

namespace {

// How often the keys are read again, to learn of those another instance stored.
constexpr std::int64_t kReleituraS = 60;
// A token naming a key not read yet makes a reading, at most this often.
constexpr std::int64_t kReleituraDesconhecidaS = 1;
// How long before its turn the next key is stored: well over kReleituraS, so that every
// instance has read it when it starts signing.
constexpr std::int64_t kAntecedenciaS = 3600;

}  // namespace

Chaveiro::Chaveiro(ArmazenamentoIdentidade& armazenamento, const Cofre& cofre, std::int64_t vida_s,
                   std::int64_t validade_tokens_s, std::function<std::int64_t()> agora_s,
                   const std::filesystem::path& arquivo_antigo)
    : armazenamento_(armazenamento),
      cofre_(cofre),
      vida_s_(vida_s),
      validade_tokens_s_(validade_tokens_s),
      agora_s_(std::move(agora_s)) {
  const std::int64_t agora = agora_s_();
  std::lock_guard trava(mutex_);
  recarregar(agora);
  if (std::filesystem::exists(arquivo_antigo)) importar(arquivo_antigo, agora);
  garantir(agora);
  // A data folder whose cofre.chave differs from the other instances' fails here, at start.
  abrir_assinante(agora);
}

void Chaveiro::importar(const std::filesystem::path& arquivo, std::int64_t agora) {
  ChaveAssinatura antiga = ChaveAssinatura::ler(arquivo);
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    const bool guardada = std::any_of(entradas_.begin(), entradas_.end(),
                                      [&](const Entrada& e) { return e.guardada.kid == antiga.kid(); });
    if (guardada) {
      // The key is safe in the database; its clear copy has no business staying on disk.
      std::error_code erro;
      std::filesystem::remove(arquivo, erro);
      return;
    }
    // It keeps signing when no other key does (the usual case: the first start after the
    // upgrade); otherwise it only verifies the tokens it signed.
    const std::int64_t ate = assinante(agora) ? agora : agora + vida_s_;
    guardar(antiga, agora, ate, agora);
    recarregar(agora);
  }
  throw std::runtime_error("cannot store the signing key of " + arquivo.string() + " in the database");
}

void Chaveiro::recarregar(std::int64_t agora) {
  std::vector<Entrada> novas;
  for (auto& guardada : armazenamento_.chaves_assinatura()) {
    // A key read before keeps its decrypted half.
    auto antiga = std::find_if(entradas_.begin(), entradas_.end(),
                               [&](const Entrada& e) { return e.guardada.kid == guardada.kid; });
    if (antiga != entradas_.end()) {
      novas.push_back(std::move(*antiga));
      novas.back().guardada = std::move(guardada);
      continue;
    }
    auto publica = ChavePublica::de_pem(guardada.publica);
    if (!publica) throw std::runtime_error("the stored signing key " + guardada.kid + " is damaged");
    novas.push_back({std::move(guardada), std::move(*publica), nullptr});
  }
  entradas_ = std::move(novas);
  lidas_em_ = agora;
}

bool Chaveiro::viva(const Entrada& entrada, std::int64_t agora) const {
  return agora < entrada.guardada.assina_ate + validade_tokens_s_;
}

Chaveiro::Entrada* Chaveiro::assinante(std::int64_t agora) {
  Entrada* escolhida = nullptr;
  for (auto& e : entradas_)
    if (e.guardada.assina_de <= agora && agora < e.guardada.assina_ate &&
        (!escolhida || e.guardada.assina_de >= escolhida->guardada.assina_de))
      escolhida = &e;
  return escolhida;
}

bool Chaveiro::guardar(const ChaveAssinatura& chave, std::int64_t assina_de, std::int64_t assina_ate,
                       std::int64_t agora) {
  const std::int64_t geracao = entradas_.empty() ? 1 : entradas_.back().guardada.geracao + 1;
  ChaveGuardada guardada{geracao,   chave.kid(), cofre_.cifrar(chave.pem_privado()), chave.publica().pem(),
                         assina_de, assina_ate};
  return armazenamento_.guardar_chave_assinatura(guardada, agora - validade_tokens_s_);
}

void Chaveiro::garantir(std::int64_t agora) {
  if (agora - lidas_em_ >= kReleituraS) recarregar(agora);
  const std::int64_t antecedencia = std::min(kAntecedenciaS, vida_s_ / 2);
  // Another instance may store the same generation first; then its key is the one to use.
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    const Entrada* atual = assinante(agora);
    std::int64_t inicio = agora;
    if (atual) {
      const std::int64_t fim = atual->guardada.assina_ate;
      const bool sucessor_guardado = std::any_of(
          entradas_.begin(), entradas_.end(), [&](const Entrada& e) { return e.guardada.assina_de >= fim; });
      if (fim - agora > antecedencia || sucessor_guardado) return;
      inicio = fim;
    }
    guardar(ChaveAssinatura::gerar(), inicio, inicio + vida_s_, agora);
    recarregar(agora);
  }
  if (!assinante(agora)) throw std::runtime_error("cannot store a signing key in the database");
}

std::shared_ptr<const ChaveAssinatura> Chaveiro::abrir_assinante(std::int64_t agora) {
  // garantir() left a signing key, or threw.
  Entrada& entrada = *assinante(agora);
  if (!entrada.privada) {
    auto pem = cofre_.decifrar(entrada.guardada.privada_cifrada);
    if (!pem)
      throw std::runtime_error("the signing key " + entrada.guardada.kid +
                               " in the database cannot be decrypted with this data folder's cofre.chave; "
                               "every instance needs the same cofre.chave");
    entrada.privada = std::make_shared<const ChaveAssinatura>(ChaveAssinatura::de_pem(*pem));
  }
  return entrada.privada;
}

std::shared_ptr<const ChaveAssinatura> Chaveiro::para_assinar() {
  const std::int64_t agora = agora_s_();
  std::lock_guard trava(mutex_);
  garantir(agora);
  return abrir_assinante(agora);
}

std::optional<ChavePublica> Chaveiro::para_verificar(std::string_view kid) {
  const std::int64_t agora = agora_s_();
  std::lock_guard trava(mutex_);
  garantir(agora);
  auto procurar = [&]() -> const Entrada* {
    for (const auto& e : entradas_)
      if (e.guardada.kid == kid && viva(e, agora)) return &e;
    return nullptr;
  };
  const Entrada* entrada = procurar();
  // A key another instance made just now, when none signed (all were stopped for long).
  if (!entrada && agora - lidas_em_ >= kReleituraDesconhecidaS) {
    recarregar(agora);
    entrada = procurar();
  }
  if (!entrada) return std::nullopt;
  return entrada->publica;
}

nlohmann::json Chaveiro::jwks() {
  const std::int64_t agora = agora_s_();
  std::lock_guard trava(mutex_);
  garantir(agora);
  nlohmann::json chaves = nlohmann::json::array();
  for (const auto& e : entradas_) {
    if (!viva(e, agora)) continue;
    auto [n, expoente] = e.publica.jwk();
    chaves.push_back({{"kty", "RSA"},
                      {"alg", "RS256"},
                      {"use", "sig"},
                      {"kid", e.guardada.kid},
                      {"n", n},
                      {"e", expoente}});
  }
  return {{"keys", chaves}};
}

}  // namespace lumaris::servidor::identidade
