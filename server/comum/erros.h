// The error types that cross the server's parts.
#pragma once

#include <stdexcept>

namespace lumaris::servidor {

// A refused command line, settings file or setting; main prints the message and exits with 2.
class ErroConfiguracao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Work stopped because it ran past the time it was given (a search, for instance).
class ErroTempoEsgotado : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lumaris::servidor
