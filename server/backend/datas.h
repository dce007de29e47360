// Calendar dates as the client writes them (AAAA-MM-DD) and the server's clock.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace lumaris::servidor {

// The tests hand in their own clock to move past a link's expiry.
using Relogio = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point relogio_do_sistema() { return std::chrono::system_clock::now(); }

// Exactly four digits, dash, two, dash, two, naming a day that exists (2024-02-29 yes, 2025-02-29 no).
bool data_valida(std::string_view texto);

// The local calendar date of `instante` as AAAA-MM-DD.
std::string data_local(std::chrono::system_clock::time_point instante);

// "2025-03-05" -> "05/03/2025"; anything else unchanged.
std::string data_por_extenso(const std::string& texto);

}  // namespace lumaris::servidor
