// Small helpers the server's parts share: trimming, whole-file reading, loopback checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumaris::servidor {

// Without the blanks (space, tab, line breaks, form feed, vertical tab) at both ends.
std::string aparar(std::string_view texto);

// Code points of a UTF-8 text: every byte that does not continue a sequence.
std::size_t contar_caracteres(std::string_view utf8);

// The whole file as bytes; empty optional when it cannot be read.
std::optional<std::string> ler_arquivo(const std::filesystem::path& arquivo);

// Whether `host` (a name or an address, IPv6 with or without brackets) is this machine:
// "localhost" or an address in 127.0.0.0/8 or ::1, parsed as an address, never as a prefix.
bool host_loopback(std::string_view host);

// The host of an "http://..." or "https://..." address, without port or brackets; empty when
// the address has a user part (which could hide another host) or no host at all.
std::string host_da_url(std::string_view url);

}  // namespace lumaris::servidor

namespace lumaris::servidor {

// Whether a JSON text nests no deeper than `profundidade` arrays and objects and holds no more
// than `valores` values, judged by a scan that allocates nothing, before any parser builds a
// tree of it. Says nothing about whether the text is valid JSON.
bool json_dentro_dos_limites(std::string_view texto, std::size_t profundidade, std::size_t valores);

}  // namespace lumaris::servidor
