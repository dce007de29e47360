// A local wall-clock time, as the computer's calendar reads it, for tests of "today".
#pragma once

#include <chrono>
#include <ctime>

namespace lumaris::teste {

inline std::chrono::system_clock::time_point instante_local(int ano, int mes, int dia, int hora, int minuto,
                                                            int segundo) {
  std::tm tm{};
  tm.tm_year = ano - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = hora;
  tm.tm_min = minuto;
  tm.tm_sec = segundo;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace lumaris::teste
