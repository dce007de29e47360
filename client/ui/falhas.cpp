// Turning any failure into text: the message a screen shows and the type a report names.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "ui/ui_helpers.h"

namespace lumaris::ui {

namespace {

// Must be called inside a catch block.
std::string tipo_atual() {
  const std::type_info* tipo = abi::__cxa_current_exception_type();
  if (!tipo) return "desconhecido";
  int estado = 0;
  std::unique_ptr<char, decltype(&std::free)> nome(
      abi::__cxa_demangle(tipo->name(), nullptr, nullptr, &estado), &std::free);
  return estado == 0 && nome ? std::string(nome.get()) : std::string(tipo->name());
}

}  // namespace

std::string descrever_falha(std::exception_ptr falha) {
  try {
    std::rethrow_exception(falha);
  } catch (const std::exception& erro) {
    return erro.what();
  } catch (const std::string& texto) {
    return texto;
  } catch (const char* texto) {
    return texto ? texto : "";
  } catch (...) {
    return "Erro inesperado (" + tipo_atual() + ")";
  }
}

std::string tipo_da_falha(std::exception_ptr falha) {
  try {
    std::rethrow_exception(falha);
  } catch (...) {
    return tipo_atual();
  }
}

}  // namespace lumaris::ui
