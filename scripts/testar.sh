#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors; CMakePresets.json, preset `asan`) and runs every test. Extra arguments go
# to ctest (e.g. -L server, -R teste_api).
#   scripts/testar.sh --tsan [ctest arguments]
# builds the core and server suites with ThreadSanitizer instead (preset `tsan`, build/tsan) and
# runs them. CI (.ci/run) runs both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar-dependencias.sh
# LUMARIS_JOBS bounds parallel compiles and tests where several builds share one machine.
jobs=${LUMARIS_JOBS:-$(nproc)}

if [ "${1:-}" = "--tsan" ]; then
  shift
  cmake --preset tsan >/dev/null
  # Only what these suites run: their test programs (each test is named after its program) and
  # what those depend on.
  mapfile -t testes < <(ctest --test-dir build/tsan -N -L 'core|server' | sed -n 's/^ *Test *#[0-9]*: *//p')
  mapfile -t alvos < <(cmake --build build/tsan --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
  construir=()
  for t in "${testes[@]}"; do
    printf '%s\n' "${alvos[@]}" | grep -qx -- "$t" && construir+=("$t")
  done
  cmake --build build/tsan -j"$jobs" --target "${construir[@]}"
  ctest --test-dir build/tsan --output-on-failure --timeout 600 -j"$jobs" -L 'core|server' "$@"
  exit
fi

cmake --preset asan
cmake --build build/testes -j"$jobs"
cd build/testes
ctest --output-on-failure --timeout 600 -j"$jobs" "$@"
