#!/usr/bin/env bash
# Scaling benchmark of a district: lumaris-server instances behind nginx on loopback, each set-up
# measured in the same run with wrk on the notebook list, a list of 1 000 pages, the search and
# page creation. Prints requests per second per set-up, then each against the first PostgreSQL
# set-up (the anchor): the scaling with instances, and SQLite beside it; then the CPU time each
# request took in the instances, in nginx and in PostgreSQL, which tells where a set-up is bound.
#   server/bench/distrito.sh            (builds into build/bench, without sanitizers)
# Environment: LUMARIS_BUILD (build folder), DURACAO (seconds per measure, default 5),
# CONEXOES (default 32), THREADS (default 4), MONTAGENS (set-ups as ENGINE:INSTANCES, default
# "sqlite:1 postgresql:direto postgresql:1 postgresql:2 postgresql:4"; "direto" is one instance
# without nginx; sqlite instances share one data folder), NUCLEOS (when set, each instance is
# held to that many cores of its own with taskset, the first instance on the first ones, as if
# it had a machine of its own; nginx, PostgreSQL and wrk stay free).
# The reads are measured on one student's account, which stays the same through the run; the
# writes go into another student's notebook, emptied after each set-up, so that every set-up
# reads the same data.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LUMARIS_BUILD:-$raiz/build/bench}"
duracao="${DURACAO:-5}"
conexoes="${CONEXOES:-32}"
threads="${THREADS:-4}"
read -r -a montagens <<<"${MONTAGENS:-sqlite:1 postgresql:direto postgresql:1 postgresql:2 postgresql:4}"
nginx_exe="$(command -v nginx || echo /usr/sbin/nginx)"

cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMARIS_SANITIZERS=OFF -DLUMARIS_TESTES=OFF >/dev/null
cmake --build "$build" -j"${LUMARIS_JOBS:-6}" --target lumaris-server lumaris-bench-nginx >/dev/null

source "$raiz/server/bench/apoio.sh"
nginx_pid=""
parar_nginx() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}
parar_instancias() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
cluster=""
# In place of apoio.sh's own, for its exit trap: nginx and the cluster go too.
terminar() {
  parar_nginx
  parar_instancias
  [[ -z "$cluster" ]] || bash "$raiz/tools/testes/postgres.sh" parar "$cluster"
  rm -rf "$pasta"
}

# Starts one instance (data folder, then lumaris-server arguments) and adds its port to $portas.
# Not in a command substitution: its process must be in $pids of this shell, to be stopped.
iniciar_instancia() {
  local dados="$1" saida
  shift
  saida="$(mktemp -p "$pasta")"
  local prefixo=()
  if [[ -n "${NUCLEOS:-}" ]]; then
    local primeiro=$((${#portas[@]} * NUCLEOS))
    prefixo=(taskset -c "$primeiro-$((primeiro + NUCLEOS - 1))")
  fi
  "${prefixo[@]}" "$build/bin/lumaris-server" --listen 127.0.0.1:0 --data "$dados" "$@" >"$saida" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 500); do
    if grep -q '^listening on ' "$saida"; then
      portas+=("$(sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$saida")")
      return
    fi
    sleep 0.02
  done
  echo "lumaris-server did not start" >&2
  exit 1
}

# Starts nginx with the shipped site (plain HTTP, as the district test runs it) in front of the
# instances on the given ports; sets $url.
iniciar_nginx() {
  parar_nginx
  local prefixo="$pasta/nginx" porta
  mkdir -p "$prefixo"
  porta="$(porta_livre)"
  "$build/bin/lumaris-bench-nginx" "$raiz/server/implantacao/nginx-distrito.conf" "$prefixo" "$porta" "$@" \
    >"$prefixo/nginx.conf"
  "$nginx_exe" -p "$prefixo" -c "$prefixo/nginx.conf" -e "$prefixo/error.log" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 1 500); do
    if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$porta" 2>/dev/null; then
      url="http://127.0.0.1:$porta"
      return
    fi
    sleep 0.02
  done
  echo "nginx did not start:" >&2
  cat "$prefixo/error.log" >&2
  exit 1
}

# The API calls of the seeding and of the clean-up between set-ups, as a python3 prelude.
api_py='
import json, sys, urllib.request
def post(url, caminho, corpo, token=None):
    cabecalhos = {"Content-Type": "application/json"}
    if token:
        cabecalhos["Authorization"] = "Bearer " + token
    pedido = urllib.request.Request(url + caminho, json.dumps(corpo).encode(), cabecalhos)
    return json.load(urllib.request.urlopen(pedido))
def conta(url, email):
    return post(url, "/v1/accounts:signUp?key=lumaris-local",
                {"email": email, "password": "senha-da-carga", "returnSecureToken": True})["idToken"]
def caderno(url, token, nome):
    return post(url, "/orvane/api/cadernos/criar.php", {"nome": nome, "materia": "Geografia"}, token)["caderno"]["id"]
'

# Signs up three students through $url. The first one's account is what the reads see: 20
# notebooks, one of them with 1 000 pages; a common word is on about a third of the pages. The
# second one writes. The third one's 200 notebooks of 10 pages stand for the rest of a school:
# without them PostgreSQL's statistics see one notebook holding every page and plan the page
# counts of the notebook list as scans of the whole table. Sets $token, $caderno (the big
# notebook), $token_escrita and $caderno_criar (the second student's empty notebook, for page
# creation).
semear() {
  read -r token caderno token_escrita caderno_criar < <(python3 -c "$api_py"'
from concurrent.futures import ThreadPoolExecutor
url = sys.argv[1]
token = conta(url, "distrito@escola.test")
cadernos = [caderno(url, token, f"Caderno {i}") for i in range(20)]
palavras = ["revolução", "fração", "célula", "energia", "ação", "clima", "verbo", "equação", "átomo", "mapa"]
def pagina(i):
    conteudo = " ".join(palavras[(i * 7 + j * 3) % len(palavras)] + " texto de apoio" for j in range(10))
    post(url, "/orvane/api/paginas/criar.php", {"cadernoId": cadernos[0], "titulo": f"Página {i}",
         "conteudo": conteudo, "tipo": "tarefa" if i % 3 == 0 else "nota",
         "dataEntrega": "2025-03-05" if i % 3 == 0 else ""}, token)
with ThreadPoolExecutor(8) as grupo:
    list(grupo.map(pagina, range(1000)))
escola = conta(url, "escola@escola.test")
def caderno_da_escola(i):
    id = caderno(url, escola, f"Caderno {i}")
    for j in range(10):
        post(url, "/orvane/api/paginas/criar.php", {"cadernoId": id, "titulo": f"Página {j}",
             "conteudo": palavras[j] + " texto de apoio", "tipo": "tarefa" if j % 3 == 0 else "nota",
             "dataEntrega": "2025-03-05" if j % 3 == 0 else ""}, escola)
with ThreadPoolExecutor(8) as grupo:
    list(grupo.map(caderno_da_escola, range(200)))
escrita = conta(url, "escritas@escola.test")
print(token, cadernos[0], escrita, caderno(url, escrita, "Carga"))
' "$url")
}

# Removes the pages the last set-up wrote (their notebook goes, an empty one takes its place),
# and on PostgreSQL vacuums them away at once, so that the next set-up does not meet them or
# the autovacuum they would start; sets $caderno_criar.
esvaziar_escritas() {
  caderno_criar="$(python3 -c "$api_py"'
url, token, velho = sys.argv[1:]
post(url, "/orvane/api/cadernos/excluir.php", {"cadernoId": velho}, token)
print(caderno(url, token, "Carga"))
' "$url" "$token_escrita" "$caderno_criar")"
  if [[ "$motor" == postgresql ]]; then
    local psql
    psql="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/psql"
    PGPASSWORD="$(cat "$cluster/senha")" "$psql" -X -q -v ON_ERROR_STOP=1 \
      -d "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["DATABASE_URL"])' "$pasta/banco.json")" \
      -c "VACUUM ANALYZE" >/dev/null
  fi
}

# CPU time, in clock ticks, that the given processes and all their descendants have used.
cpu_de() {
  python3 - "$@" <<'PY'
import os, sys
filhos, tempo = {}, {}
for nome in os.listdir("/proc"):
    if not nome.isdigit():
        continue
    try:
        campos = open(f"/proc/{nome}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    filhos.setdefault(int(campos[1]), []).append(int(nome))
    tempo[int(nome)] = int(campos[11]) + int(campos[12])
total, pendentes = 0, [int(p) for p in sys.argv[1:] if p]
while pendentes:
    pid = pendentes.pop()
    total += tempo.get(pid, 0)
    pendentes += filhos.get(pid, [])
print(total)
PY
}

postmaster() { [[ -z "$cluster" ]] || head -n 1 "$(cat "$cluster/dados")/cluster/postmaster.pid"; }

# Runs wrk on one endpoint; sets $pedidos_s (requests per second) and $cpu_ms (milliseconds of
# CPU per request in the instances, nginx and PostgreSQL, as "server/nginx/postgres").
medir() {
  local caminho="$1" script="${2:-autorizacao.lua}" token_wrk="${3:-$token}" saida antes depois
  antes=("$(cpu_de "${pids[@]}")" "$(cpu_de "$nginx_pid")" "$(cpu_de "$(postmaster)")")
  saida="$(LUMARIS_TOKEN="$token_wrk" LUMARIS_CADERNO="$caderno_criar" wrk -t"$threads" -c"$conexoes" \
    -d"${duracao}s" --latency -s "$raiz/server/bench/$script" "$url/orvane/api/$caminho")"
  depois=("$(cpu_de "${pids[@]}")" "$(cpu_de "$nginx_pid")" "$(cpu_de "$(postmaster)")")
  if grep -q 'Non-2xx' <<<"$saida"; then
    echo "failed answers on $caminho:" >&2
    echo "$saida" >&2
    exit 1
  fi
  pedidos_s="$(awk '/Requests\/sec/ {print $2}' <<<"$saida")"
  local pedidos
  pedidos="$(awk '/requests in/ {print $1}' <<<"$saida")"
  cpu_ms="$(awk -v p="$pedidos" -v hz="$(getconf CLK_TCK)" -v a="${antes[*]}" -v d="${depois[*]}" 'BEGIN {
    split(a, x, " "); split(d, y, " ")
    printf "%.2f/%.2f/%.2f", (y[1] - x[1]) * 1000 / hz / p, (y[2] - x[2]) * 1000 / hz / p, (y[3] - x[3]) * 1000 / hz / p
  }')"
}

declare -A figuras cpus
pontos=(cadernos paginas busca criar)
declare -A caminhos=([cadernos]="cadernos/listar.php" [busca]="busca/tudo.php?termo=energia" [criar]="paginas/criar.php")
declare -A nomes=([cadernos]="cadernos/listar (20)" [paginas]="paginas/listar (1 000)"
  [busca]="busca/tudo (a third of the pages)" [criar]="paginas/criar")
motor_atual=""
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for montagem in "${montagens[@]}"; do
  motor="${montagem%%:*}"
  quantas="${montagem##*:}"
  direto=""
  if [[ "$quantas" == direto ]]; then
    direto=1
    quantas=1
  fi
  if [[ "$motor" != "$motor_atual" ]]; then
    # A fresh database for each engine, seeded once and shared by its set-ups.
    parar_nginx
    parar_instancias
    portas=()
    # nginx connects from loopback and names each client in X-Forwarded-For.
    config="$pasta/servidor-$motor.json"
    case "$motor" in
      sqlite) echo '{"TRUSTED_PROXIES": ["127.0.0.1"]}' >"$config" ;;
      postgresql)
        if [[ -z "$cluster" ]]; then
          cluster="$pasta/pg"
          bash "$raiz/tools/testes/postgres.sh" iniciar "$cluster" >&2
        fi
        bash "$raiz/tools/testes/postgres.sh" banco "$cluster" "$pasta/banco.json"
        python3 -c 'import json, sys
c = json.load(open(sys.argv[1]))
c["TRUSTED_PROXIES"] = ["127.0.0.1"]
json.dump(c, open(sys.argv[2], "w"))' "$pasta/banco.json" "$config"
        ;;
      *) echo "unknown engine $motor" >&2; exit 2 ;;
    esac
    argumentos=(--config "$config")
    motor_atual="$motor"
    semeado=""
  fi
  while ((${#portas[@]} < quantas)); do
    # SQLite instances share one data folder; on PostgreSQL each has its own, as on separate
    # machines, with a copy of the first one's key (the signing keys in the database are
    # encrypted with it).
    dados="$pasta/dados-$motor"
    if [[ "$motor" != sqlite && ${#portas[@]} -gt 0 ]]; then
      dados="$pasta/dados-$motor-${#portas[@]}"
      mkdir -p -m 0700 "$dados"
      cp "$pasta/dados-$motor/cofre.chave" "$dados/"
    fi
    iniciar_instancia "$dados" "${argumentos[@]}"
  done
  if [[ -n "$direto" ]]; then
    parar_nginx
    url="http://127.0.0.1:${portas[0]}"
    echo "== $motor, 1 instance without nginx" >&2
  else
    iniciar_nginx "${portas[@]:0:quantas}"
    echo "== $motor, $quantas instance(s) behind nginx" >&2
  fi
  if [[ -z "$semeado" ]]; then
    semear
    semeado=1
  fi
  caminhos[paginas]="paginas/listar.php?cadernoId=$caderno"
  for ponto in "${pontos[@]}"; do
    if [[ "$ponto" == criar ]]; then
      medir "${caminhos[$ponto]}" criar_pagina.lua "$token_escrita"
    else
      medir "${caminhos[$ponto]}"
    fi
    figuras["$montagem|$ponto"]="$pedidos_s"
    cpus["$montagem|$ponto"]="$cpu_ms"
    echo "   ${nomes[$ponto]}: $pedidos_s requests/s, CPU ms per request $cpu_ms (server/nginx/PostgreSQL)" >&2
  done
  esvaziar_escritas
done

ancora=""
for montagem in "${montagens[@]}"; do
  [[ -z "$ancora" && "$montagem" == postgresql:[0-9]* ]] && ancora="$montagem"
done
[[ -n "$ancora" ]] || ancora="${montagens[0]}"

echo
echo "requests per second ($threads wrk threads, $conexoes connections, ${duracao} s each, $(nproc) cores," \
  "${NUCLEOS:+$NUCLEOS core(s) per instance, }load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-36s' ""
for montagem in "${montagens[@]}"; do printf '%20s' "$montagem"; done
echo
for ponto in "${pontos[@]}"; do
  printf '%-36s' "${nomes[$ponto]}"
  for montagem in "${montagens[@]}"; do printf '%20.0f' "${figuras["$montagem|$ponto"]}"; done
  echo
done
echo
echo "against $ancora (same run)"
for ponto in "${pontos[@]}"; do
  printf '%-36s' "${nomes[$ponto]}"
  for montagem in "${montagens[@]}"; do
    printf '%19.2fx' "$(awk -v a="${figuras["$montagem|$ponto"]}" -v b="${figuras["$ancora|$ponto"]}" 'BEGIN {print a / b}')"
  done
  echo
done
echo
echo "CPU milliseconds per request: instances/nginx/PostgreSQL"
for ponto in "${pontos[@]}"; do
  printf '%-36s' "${nomes[$ponto]}"
  for montagem in "${montagens[@]}"; do printf '%20s' "${cpus["$montagem|$ponto"]}"; done
  echo
done
