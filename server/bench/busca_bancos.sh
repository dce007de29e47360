#!/usr/bin/env bash
# Builds lumaris-bench-busca-bancos without sanitizers (build/medir) and runs it on a throw-away
# PostgreSQL cluster (tools/testes/postgres.sh), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${LUMARIS_JOBS:-$(nproc)}
cmake -S . -B build/medir -DCMAKE_BUILD_TYPE=Release -DLUMARIS_TESTES=OFF >/dev/null
cmake --build build/medir -j"$jobs" --target lumaris-bench-busca-bancos
cluster=$(mktemp -d)
trap 'tools/testes/postgres.sh parar "$cluster"; rm -rf "$cluster"' EXIT
tools/testes/postgres.sh iniciar "$cluster" >/dev/null
LUMARIS_POSTGRES_DIR="$cluster" build/medir/bin/lumaris-bench-busca-bancos
