// Where a failure was thrown, for the reports on standard error: by the time a catch block runs,
// the stack that threw is gone, so this program records it at each throw.
#pragma once

#include <vector>

namespace lumaris::pilha {

// The return addresses of the newest C++ throw on the calling thread since esquecer (empty if
// none), innermost first, for backtrace_symbols_fd.
std::vector<void*> do_ultimo_lancamento();
// Forgets this thread's record, so that a later report cannot show an older throw.
void esquecer();
// Records the calling thread's stack now (the throw hook calls it).
void gravar();

}  // namespace lumaris::pilha
