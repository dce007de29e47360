#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Extra arguments go to ctest (e.g. -L server, -R teste_api).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar-dependencias.sh
cmake -S . -B build/testes -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARIS_SANITIZERS=ON
# LUMARIS_JOBS bounds parallel compiles and tests where several builds share one machine.
jobs=${LUMARIS_JOBS:-$(nproc)}
cmake --build build/testes -j"$jobs"
cd build/testes
ctest --output-on-failure --timeout 600 -j"$jobs" "$@"
