// Small helpers the server's parts share: trimming, whole-file reading, loopback checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumaris::servidor {

// Without the blanks (space, tab, line breaks, form feed, vertical tab) at both ends.
std::string aparar(std::string_view texto);

// The whole file as bytes; empty optional when it cannot be read.
std::optional<std::string> ler_arquivo(const std::filesystem::path& arquivo);

// Whether `host` (a name or an address, IPv6 with or without brackets) is this machine:
// "localhost" or an address in 127.0.0.0/8 or ::1, parsed as an address, never as a prefix.
bool host_loopback(std::string_view host);

// The host of an "http://..." or "https://..." address, without port or brackets; empty when
// the address has a user part (which could hide another host) or no host at all.
std::string host_da_url(std::string_view url);

}  // namespace lumaris::servidor
