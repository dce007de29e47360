#!/usr/bin/env bash
# The benchmarks where students wait, each against an anchor measured in the same run, with
# the ratio printed. Not a test: nothing fails on a figure.
#   scripts/medir.sh            (Release build in build/medir)
# Environment: DURACAO (seconds per measure, default 10), LUMARIS_JOBS (parallel compiles),
# SEM_LISTAS=1 skips the client lists (they need Xvfb and the client build), SEM_DISTRITO=1 the
# district.
#
# - sign-in: the server's hashing threads, and signInWithPassword over HTTP, at 16 clients,
#   against the same Argon2id check in 16 processes;
# - paginas/listar with 1 000 pages at 64 connections against nginx serving the same bytes, in
#   RODADAS rounds (default 3; server/bench/lista.sh);
# - search for a student with 100 000 of 200 000 pages against the same SQL on a copy of the
#   database (lumaris-bench-busca, about a minute more);
# - a district: nginx in front of 1, 2 and 4 instances on PostgreSQL beside one on SQLite and
#   one without nginx, each against one PostgreSQL instance (server/bench/distrito.sh, about 4
#   minutes more);
# - the client's long lists against a plain wx program with the same buttons in groups of 100,
#   each list three times, with the median ratio.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$raiz/build/medir"
duracao="${DURACAO:-10}"
jobs="${LUMARIS_JOBS:-6}"

alvos=(lumaris-server lumaris-semear-carga lumaris-bench-senhas lumaris-bench-lista lumaris-bench-busca)
[ "${SEM_LISTAS:-}" = 1 ] || alvos+=(bench_listas)
cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMARIS_SANITIZERS=OFF -DLUMARIS_TESTES=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${alvos[@]}" >/dev/null

source "$raiz/server/bench/apoio.sh"

echo "== Lumaris benchmarks ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), ${duracao} s per measure)"

# The server, on a free loopback port with its own data.
# wrk's 64 connections all come from 127.0.0.1, as a reverse proxy's would.
echo '{"TRUSTED_PROXIES": ["127.0.0.1"]}' >"$pasta/config.json"
iniciar_servidor --config "$pasta/config.json"
export LUMARIS_EMAIL="medida@escola.test" LUMARIS_SENHA="senha-da-medida"
read -r token uid < <(inscrever "$LUMARIS_EMAIL" "$LUMARIS_SENHA")

echo
echo "== sign-in (Argon2id, 64 MiB)"
"$build/bin/lumaris-bench-senhas" "$duracao" 16 | tee "$pasta/senhas.txt" | sed 's/^/  /'
entrar="$url/v1/accounts:signInWithPassword?key=lumaris-local"
# Over HTTP, in three rounds that take turns with the anchor, so that both see the same load on
# a shared machine: the rounds' means (sign-ins/s, p50, p99) against the anchor's mean.
parte=$((duracao / 3 > 0 ? duracao / 3 : 1))
for rodada in 1 2 3; do
  "$build/bin/lumaris-bench-senhas" --anchor "$parte" 16 | awk '{ print $(NF - 1) }' >>"$pasta/anchor_http.txt"
  wrk_medir -t1 -c1 -d"$parte"s -s "$raiz/server/bench/entrar.lua" "$entrar" >>"$pasta/entrar_so.txt"
  wrk_medir -t16 -c16 -d"$parte"s -s "$raiz/server/bench/entrar.lua" "$entrar" >>"$pasta/entrar_16.txt"
done
media() { awk -v c="$2" '{ s += $c } END { printf "%.1f", s / NR }' "$1"; }
soma() { awk -v c="$2" '{ s += $c } END { printf "%d", s }' "$1"; }
so_p50="$(media "$pasta/entrar_so.txt" 2)" so_p99="$(media "$pasta/entrar_so.txt" 3)"
rps="$(media "$pasta/entrar_16.txt" 1)" p50="$(media "$pasta/entrar_16.txt" 2)" p99="$(media "$pasta/entrar_16.txt" 3)"
erros="$(soma "$pasta/entrar_16.txt" 4)" so_erros="$(soma "$pasta/entrar_so.txt" 4)"
anchor_http="$(media "$pasta/anchor_http.txt" 1)"
echo "  signInWithPassword over HTTP, 3 rounds of ${parte} s taking turns with the anchor (${anchor_http} checks/s):"
echo "  alone: p50 ${so_p50} ms, p99 ${so_p99} ms (${so_erros} non-2xx)"
echo "  16 clients: ${rps} sign-ins/s, p50 ${p50} ms, p99 ${p99} ms (${erros} non-2xx);" \
  "p99 ratio to alone $(razao "$p99" "$so_p99") (goal <= 3)"
echo "  16 clients' sign-ins/s against the 16-process anchor: ratio $(razao "$rps" "$anchor_http") (goal >= 0.8)"

echo
echo "== paginas/listar, 1 000 pages, 64 connections, against nginx with the same bytes"
LUMARIS_BUILD="$build" DURACAO="$duracao" RODADAS="${RODADAS:-3}" LUMARIS_JOBS="$jobs" \
  bash "$raiz/server/bench/lista.sh" 2>&1
echo "  writing the answer, in process:"
"$build/bin/lumaris-bench-lista" | sed 's/^/    /'

echo
echo "== search, against the same SQL run directly on a copy of the database"
"$build/bin/lumaris-bench-busca" | sed 's/^/  /'

if [ "${SEM_DISTRITO:-}" != 1 ]; then
  echo
  echo "== a district: instances behind nginx"
  LUMARIS_BUILD="$build" DURACAO="$duracao" LUMARIS_JOBS="$jobs" bash "$raiz/server/bench/distrito.sh" 2>&1 |
    sed 's/^/  /'
fi

if [ "${SEM_LISTAS:-}" != 1 ]; then
  echo
  echo "== client lists, against the plain wx program with the same buttons in groups of 100"
  # Bounded, so that a list that never finishes building cannot hold the whole run.
  timeout 900 bash "$raiz/tools/testes/com_tela.sh" "$build/bin/bench_listas" -n 3 | sed 's/^/  /' ||
    echo "  bench_listas did not finish within 15 minutes"
fi
