#!/usr/bin/env bash
# Load benchmark of lumaris-server: starts it on a free loopback port with a temporary data
# folder, signs up one student, seeds 200 notebooks and 20 000 pages, and runs wrk against the
# notebook list, a page list and the search, then page creation. Prints requests per second and
# latency percentiles.
#   server/bench/carga.sh            (builds into build/bench, without sanitizers)
# Environment: LUMARIS_BUILD (build folder), DURACAO (seconds per endpoint, default 10),
# CONEXOES (default 32), THREADS (default 4), CADERNOS, PAGINAS.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LUMARIS_BUILD:-$raiz/build/bench}"
duracao="${DURACAO:-10}"
conexoes="${CONEXOES:-32}"
threads="${THREADS:-4}"

cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMARIS_SANITIZERS=OFF -DLUMARIS_TESTES=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumaris-server lumaris-semear-carga >/dev/null

source "$raiz/server/bench/apoio.sh"
iniciar_servidor
echo "server: $url (pid $servidor)"
read -r token uid < <(inscrever carga@escola.test senha-da-carga)

caderno="$("$build/bin/lumaris-semear-carga" "$pasta/dados" "$uid" "${CADERNOS:-200}" "${PAGINAS:-20000}")"

export LUMARIS_TOKEN="$token"
medir() {
  local nome="$1" caminho="$2" script="${3:-autorizacao.lua}"
  echo
  echo "== $nome: $caminho"
  if [[ "$script" == autorizacao.lua ]]; then
    python3 -c 'import sys, urllib.request
urllib.request.urlopen(urllib.request.Request(sys.argv[1], headers={"Authorization": "Bearer " + sys.argv[2]}))' \
      "$url/orvane/api/$caminho" "$token" || {
      echo "the request failed before the benchmark" >&2
      exit 1
    }
  fi
  wrk -t"$threads" -c"$conexoes" -d"${duracao}s" --latency -s "$raiz/server/bench/$script" \
    "$url/orvane/api/$caminho" | grep -E 'Requests/sec|Transfer/sec|^\s+(50|75|90|99)%|requests in|Non-2xx|Socket errors'
}
medir "notebook list (200 notebooks with counts)" "cadernos/listar.php"
medir "page list (100 pages)" "paginas/listar.php?cadernoId=$caderno"
medir "search, a word on a third of the pages" "busca/tudo.php?termo=revolucao"
medir "search, two such words" "busca/tudo.php?termo=revolucao%20energia"
medir "search, a rare word by its prefix" "busca/tudo.php?termo=fotoss"
# Last, since it adds pages.
export LUMARIS_CADERNO="$caderno"
medir "page creation (POST)" "paginas/criar.php" criar_pagina.lua
