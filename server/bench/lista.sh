#!/usr/bin/env bash
# paginas/listar with 1 000 pages at 64 connections against nginx serving the same bytes (the
# server's own answer saved to a file), measured in the same run, in turns: the server as it runs
# (the notebook unchanged, so its kept answer goes out), and a second instance on the same data
# that keeps no answers (PAGE_LIST_CACHE_MB 0), so that every answer is rebuilt from the rows as
# after each change to the notebook. Prints each round and the ratios of their medians. Not a
# test: nothing fails on a figure.
#   server/bench/lista.sh            (builds into build/medir, without sanitizers)
# Environment: LUMARIS_BUILD (build folder), DURACAO (seconds per measure, default 10),
# RODADAS (nginx/Lumaris pairs, default 1), CONEXOES (default 64), PAGINAS (default 1000).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LUMARIS_BUILD:-$raiz/build/medir}"
duracao="${DURACAO:-10}"
rodadas="${RODADAS:-1}"
conexoes="${CONEXOES:-64}"
threads=$((conexoes < 4 ? conexoes : 4))
paginas="${PAGINAS:-1000}"

cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMARIS_SANITIZERS=OFF -DLUMARIS_TESTES=OFF >/dev/null
cmake --build "$build" -j"${LUMARIS_JOBS:-6}" --target lumaris-server lumaris-semear-carga >/dev/null

source "$raiz/server/bench/apoio.sh"
# nginx's workers run as another user when started by root: they must reach the served file.
chmod 755 "$pasta"

# CPU time (user + system, in clock ticks) of the given processes and all their threads so far.
cpu() { for pid in "$@"; do cut -d' ' -f14,15 "/proc/$pid/stat"; done | awk '{ t += $1 + $2 } END { print t + 0 }'; }
# CPU milliseconds per request between two readings of cpu().
ms_por_pedido() {
  awk -v a="$1" -v b="$2" -v n="$3" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (n > 0 ? (b - a) * 1000 / hz / n : 0) }'
}
mediana() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The server, on a free loopback port with its own data. wrk's connections all come from
# 127.0.0.1, as a reverse proxy's would.
echo '{"TRUSTED_PROXIES": ["127.0.0.1"]}' >"$pasta/config.json"
echo '{"TRUSTED_PROXIES": ["127.0.0.1"], "PAGE_LIST_CACHE_MB": 0}' >"$pasta/config-sem-guardar.json"
iniciar_servidor --config "$pasta/config-sem-guardar.json"
sem_guardar="$servidor"
url_sem_guardar="$url"
iniciar_servidor --config "$pasta/config.json"
echo "  server pid $servidor; without kept answers pid $sem_guardar"
read -r token uid < <(inscrever lista@escola.test senha-da-lista)

caderno="$("$build/bin/lumaris-semear-carga" "$pasta/dados" "$uid" 1 "$paginas" 2>/dev/null)"
listar="$url/orvane/api/paginas/listar.php?cadernoId=$caderno"
mkdir -p "$pasta/www"
python3 - "$listar" "$token" "$pasta/www/paginas.json" <<'PY'
import sys, urllib.request
pedido = urllib.request.Request(sys.argv[1], headers={"Authorization": "Bearer " + sys.argv[2]})
open(sys.argv[3], "wb").write(urllib.request.urlopen(pedido).read())
PY
porta_nginx="$(porta_livre)"
cat >"$pasta/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $pasta/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $pasta/tmp; proxy_temp_path $pasta/tmp; fastcgi_temp_path $pasta/tmp;
  uwsgi_temp_path $pasta/tmp; scgi_temp_path $pasta/tmp;
  server {
    listen 127.0.0.1:$porta_nginx;
    location / { root $pasta/www; default_type application/json; }
  }
}
CONF
nginx -p "$pasta" -c "$pasta/nginx.conf" -e "$pasta/nginx.log" &
nginx_pid=$!
pids+=($nginx_pid)
pronto=""
for _ in $(seq 1 100); do
  if python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1])' \
    "http://127.0.0.1:$porta_nginx/paginas.json" 2>/dev/null; then
    pronto=1
    break
  fi
  sleep 0.05
done
[ -n "$pronto" ] || { echo "nginx did not serve the file:" >&2; cat "$pasta/nginx.log" >&2; exit 1; }
echo "  answer: $(stat -c %s "$pasta/www/paginas.json") bytes, $paginas pages, $conexoes connections"
export LUMARIS_TOKEN="$token"
mapfile -t nginx_pids < <(echo "$nginx_pid"; ps -o pid= --ppid "$nginx_pid" | tr -d " ")
for rodada in $(seq 1 "$rodadas"); do
  antes="$(cpu "${nginx_pids[@]}")"
  read -r n_rps n_p50 n_p99 n_erros n_pedidos < <(wrk_medir -t"$threads" -c"$conexoes" -d"${duracao}s" \
    "http://127.0.0.1:$porta_nginx/paginas.json")
  n_cpu="$(ms_por_pedido "$antes" "$(cpu "${nginx_pids[@]}")" "$n_pedidos")"
  antes="$(cpu "$servidor")"
  read -r l_rps l_p50 l_p99 l_erros l_pedidos < <(wrk_medir -t"$threads" -c"$conexoes" -d"${duracao}s" \
    -s "$raiz/server/bench/autorizacao.lua" "$listar")
  l_cpu="$(ms_por_pedido "$antes" "$(cpu "$servidor")" "$l_pedidos")"
  antes="$(cpu "$sem_guardar")"
  read -r r_rps r_p50 r_p99 r_erros r_pedidos < <(wrk_medir -t"$threads" -c"$conexoes" -d"${duracao}s" \
    -s "$raiz/server/bench/autorizacao.lua" "$url_sem_guardar${listar#"$url"}")
  r_cpu="$(ms_por_pedido "$antes" "$(cpu "$sem_guardar")" "$r_pedidos")"
  echo "  round $rodada (load $(cut -d' ' -f1 /proc/loadavg)):" \
    "nginx ${n_rps} req/s, p50 ${n_p50} ms, p99 ${n_p99} ms, ${n_cpu} ms CPU per answer (${n_erros} non-2xx);" \
    "Lumaris ${l_rps} req/s, p50 ${l_p50} ms, p99 ${l_p99} ms, ${l_cpu} ms CPU per answer (${l_erros} non-2xx)," \
    "ratios $(razao "$l_rps" "$n_rps"), p99 $(razao "$l_p99" "$n_p99");" \
    "rebuilt every time ${r_rps} req/s, p50 ${r_p50} ms, p99 ${r_p99} ms, ${r_cpu} ms CPU per answer" \
    "(${r_erros} non-2xx), ratios $(razao "$r_rps" "$n_rps"), p99 $(razao "$r_p99" "$n_p99")"
  echo "$n_rps $n_p99 $n_cpu $l_rps $l_p99 $l_cpu $(razao "$l_rps" "$n_rps") $(razao "$l_p99" "$n_p99")" \
    "$r_rps $r_p99 $r_cpu $(razao "$r_rps" "$n_rps") $(razao "$r_p99" "$n_p99")" >>"$pasta/rodadas"
done
coluna() { awk -v c="$1" '{ print $c }' "$pasta/rodadas" | mediana; }
echo "  medians of $rodadas round(s): nginx $(coluna 1) req/s, p99 $(coluna 2) ms, $(coluna 3) ms CPU per answer;" \
  "Lumaris $(coluna 4) req/s, p99 $(coluna 5) ms, $(coluna 6) ms CPU per answer;" \
  "rebuilt every time $(coluna 9) req/s, p99 $(coluna 10) ms, $(coluna 11) ms CPU per answer"
echo "  req/s ratio $(coluna 7) (goal >= 0.5), p99 ratio $(coluna 8) (goal <= 2) (medians of the rounds' ratios)"
echo "  rebuilt every time: req/s ratio $(coluna 12), p99 ratio $(coluna 13)"
