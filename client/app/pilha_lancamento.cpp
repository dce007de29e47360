// The throw hook of the program: the C++ runtime's __cxa_throw, which every throw expression
// calls, is replaced here by one that first records the stack and then hands over to the
// runtime's own (found with RTLD_NEXT, whatever stands in between, e.g. a sanitizer). It is part
// of the shell only, so the server and the core libraries keep the plain runtime.
#include "app/pilha_lancamento.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace lumaris::pilha {

namespace {

constexpr int kQuadros = 64;

struct Registro {
  void* quadros[kQuadros];
  int total = 0;
};

// One record per thread: workers throw too, and must not overwrite the UI thread's.
thread_local Registro ultimo;

}  // namespace

std::vector<void*> do_ultimo_lancamento() {
  return std::vector<void*>(ultimo.quadros, ultimo.quadros + ultimo.total);
}

void esquecer() { ultimo.total = 0; }

void gravar() { ultimo.total = backtrace(ultimo.quadros, kQuadros); }

}  // namespace lumaris::pilha

extern "C" [[noreturn]] void __cxa_throw(void* objeto, std::type_info* tipo, void (*destruir)(void*)) {
  using Lancar = void (*)(void*, std::type_info*, void (*)(void*));
  static const Lancar proximo = reinterpret_cast<Lancar>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (!proximo) std::abort();
  lumaris::pilha::gravar();
  proximo(objeto, tipo, destruir);
  __builtin_unreachable();
}
