// Passwords and the e-mail addresses they belong to.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumaris::servidor::identidade {

// Argon2id at libsodium's interactive limits (2 passes over 64 MiB, one lane), in the
// self-describing string form libsodium writes, so hashes stored by either one check with the
// other. Run on a PoolSenhas thread they use that thread's work area; elsewhere they allocate.
// Both throw SenhaSemMemoria when the hash could not be computed.
std::string gerar_hash_senha(std::string_view senha);
bool senha_confere(const std::string& hash, std::string_view senha);

// The password could not be hashed now: neither a match nor a mismatch. Answered as "busy, try
// again later", and never counted as a failed sign-in.
class SenhasIndisponiveis : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refused at once because PoolSenhas's queue is full.
class FilaSenhasCheia : public SenhasIndisponiveis {
 public:
  FilaSenhasCheia() : SenhasIndisponiveis("too many password checks waiting") {}
};

// The 64 MiB a hash needs could not be had.
class SenhaSemMemoria : public SenhasIndisponiveis {
 public:
  SenhaSemMemoria() : SenhasIndisponiveis("out of memory while hashing a password") {}
};

// Password hashing off the request threads. Each worker hands its hashes to a helper process of
// its own (lumaris-senhas, ajudante_senhas_padrao(), running libsodium's Argon2id, whose SIMD rounds are
// faster than libargon2's here), so the 64 MiB that every hash maps and unmaps are mapped in the helper's
// address space, and the workers do not queue on one process's memory-map lock. A helper that
// dies is started again. Without a helper program (`ajudante` empty, or its start fails) the
// worker hashes itself in a 64 MiB work area it keeps while busy. Idle for `ocioso`, a worker
// stops its helper and gives its area back. Workers are started on demand up to
// `trabalhadores`; at most `fila_maxima` calls wait for one, and further calls are refused with
// FilaSenhasCheia instead of piling up.
class PoolSenhas {
 public:
  PoolSenhas(std::size_t trabalhadores, std::size_t fila_maxima,
             std::chrono::milliseconds ocioso = std::chrono::seconds(30),
             std::filesystem::path ajudante = {});
  ~PoolSenhas();
  PoolSenhas(const PoolSenhas&) = delete;
  PoolSenhas& operator=(const PoolSenhas&) = delete;

  std::string gerar_hash(std::string_view senha);
  bool confere(const std::string& hash, std::string_view senha);
  // Runs `tarefa` on a worker and waits for it; its exception reaches the caller.
  void executar(std::function<void()> tarefa);

 private:
  struct Impl;
  struct Trabalhador;
  void executar_no_trabalhador(std::function<void(Trabalhador&)> tarefa);
  std::unique_ptr<Impl> impl_;
};

// lumaris-senhas beside the running program, or where the package installs it
// (../libexec/lumaris-server/ from the program's folder); empty when it is not there.
std::filesystem::path ajudante_senhas_padrao();

// Firebase's rule: at least 6 characters (not bytes).
inline constexpr std::size_t kTamanhoMinimoSenha = 6;

// The address as stored and compared: lower case, as Firebase keeps it.
std::string normalizar_email(std::string_view email);
// At most kMaximoBytesEmail bytes, as the mail standards allow.
inline constexpr std::size_t kMaximoBytesEmail = 320;
bool email_valido(std::string_view email);
// Longer names and passwords are refused rather than stored or hashed.
inline constexpr std::size_t kMaximoCaracteresNome = 256;
inline constexpr std::size_t kMaximoBytesSenha = 4096;

// Firebase-style user id: 28 random letters and digits.
std::string gerar_uid();

}  // namespace lumaris::servidor::identidade
