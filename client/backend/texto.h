// Small text helpers every part of the client shares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumaris {

// White space removed from both ends.
std::string aparar(std::string_view texto);

// The whole file as it is on disk; nothing when it cannot be opened or read.
std::optional<std::string> ler_arquivo(const std::filesystem::path& arquivo);

}  // namespace lumaris
