/*
 * Checks, produces and reformats calendar dates held as text, with data_por_extenso relying on
 * data_valida before it cuts the string at fixed positions.
 */
#include "backend/datas.h"

#include <ctime>

namespace lumaris::servidor {

namespace {

bool digitos(std::string_view texto) {
  for (char c : texto)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool data_valida(std::string_view texto) {
  // The length is tested first, which keeps the indexing and the substr calls below within the
  // text.
  if (texto.size() != 10 || texto[4] != '-' || texto[7] != '-') return false;
  auto ano = texto.substr(0, 4), mes = texto.substr(5, 2), dia = texto.substr(8, 2);
  if (!digitos(ano) || !digitos(mes) || !digitos(dia)) return false;
  auto numero = [](std::string_view d) {
    int n = 0;
    for (char c : d) n = n * 10 + (c - '0');
    return n;
  };
  // ok() knows month lengths and leap years, so "2025-04-31" and month 13 both fail.
  std::chrono::year_month_day data{std::chrono::year(numero(ano)), std::chrono::month(numero(mes)),
                                   std::chrono::day(numero(dia))};
  return data.ok();
}

std::string data_local(std::chrono::system_clock::time_point instante) {
  // The day depends on the process's time zone.
  std::time_t t = std::chrono::system_clock::to_time_t(instante);
  std::tm local{};
  localtime_r(&t, &local);
  char texto[16];
  std::strftime(texto, sizeof texto, "%Y-%m-%d", &local);
  return texto;
}

std::string data_por_extenso(const std::string& texto) {
  if (!data_valida(texto)) return texto;
  return texto.substr(8, 2) + "/" + texto.substr(5, 2) + "/" + texto.substr(0, 4);
}

}  // namespace lumaris::servidor
