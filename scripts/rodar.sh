#!/usr/bin/env bash
# Installs what is missing, builds Lumaris, starts a local lumaris-server on SQLite when none is
# answering on 127.0.0.1:8787, and opens the client pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar-dependencias.sh
cmake -S . -B build/rodar -DCMAKE_BUILD_TYPE=Release -DLUMARIS_TESTES=OFF >/dev/null
cmake --build build/rodar -j"$(nproc)"

dados="${XDG_DATA_HOME:-$HOME/.local/share}/lumaris-server"
if ! curl -s -o /dev/null "http://127.0.0.1:8787/"; then
  mkdir -p "$dados"
  nohup build/rodar/bin/lumaris-server --listen 127.0.0.1:8787 --data "$dados" \
    >"$dados/servidor.log" 2>&1 </dev/null &
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$dados/servidor.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^listening on ' "$dados/servidor.log" || { echo "lumaris-server did not start:" >&2; cat "$dados/servidor.log" >&2; exit 1; }
  echo "lumaris-server started (data in $dados, log in $dados/servidor.log)"
fi
exec build/rodar/bin/lumaris
