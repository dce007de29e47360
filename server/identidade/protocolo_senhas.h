// What PoolSenhas and its helper process (lumaris-senhas) say to each other over their socket.
// A request: a Cabecalho (kPedidoConfere or kPedidoGerar, the hash's and the password's sizes,
// in this machine's order), then the hash and the password. The answer to
// kPedidoConfere is one byte: kConfere, kNaoConfere, or kSemMemoria when the hash could not be
// computed; to kPedidoGerar a uint32 size and the hash (size 0: it could not be made). The
// password is never sent any other way.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace lumaris::servidor::identidade::protocolo_senhas {

inline constexpr std::uint32_t kPedidoConfere = 1;
inline constexpr std::uint32_t kPedidoGerar = 2;
inline constexpr std::uint8_t kNaoConfere = 0;
inline constexpr std::uint8_t kConfere = 1;
inline constexpr std::uint8_t kSemMemoria = 2;
// Larger sizes end the helper; PoolSenhas hashes such a request itself.
inline constexpr std::uint32_t kMaximoHash = 1024;
inline constexpr std::uint32_t kMaximoSenha = 4096;

// Three words, so no padding goes over the socket.
struct Cabecalho {
  std::uint32_t pedido;
  std::uint32_t bytes_hash;
  std::uint32_t bytes_senha;
};

// False when the other side has gone (end of file, an error) before `bytes` arrived.
inline bool ler_tudo(int canal, void* destino, std::size_t bytes) {
  auto* p = static_cast<char*>(destino);
  while (bytes > 0) {
    ssize_t lidos = read(canal, p, bytes);
    if (lidos < 0 && errno == EINTR) continue;
    if (lidos <= 0) return false;
    p += lidos;
    bytes -= static_cast<std::size_t>(lidos);
  }
  return true;
}

// MSG_NOSIGNAL: a side that has gone is an error here, not a SIGPIPE.
inline bool escrever_tudo(int canal, const void* origem, std::size_t bytes) {
  const auto* p = static_cast<const char*>(origem);
  while (bytes > 0) {
    ssize_t escritos = send(canal, p, bytes, MSG_NOSIGNAL);
    if (escritos < 0 && errno == EINTR) continue;
    if (escritos <= 0) return false;
    p += escritos;
    bytes -= static_cast<std::size_t>(escritos);
  }
  return true;
}

}  // namespace lumaris::servidor::identidade::protocolo_senhas
