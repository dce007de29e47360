#!/usr/bin/env bash
# Scaling benchmark of a district: lumaris-server instances behind nginx on loopback, each set-up
# measured in the same run with wrk on the notebook list, a list of 1 000 pages, the search and
# page creation. Prints requests per second per set-up, then each against the first PostgreSQL
# set-up (the anchor): the scaling with instances, and SQLite beside it.
#   server/bench/distrito.sh            (builds into build/bench, without sanitizers)
# Environment: LUMARIS_BUILD (build folder), DURACAO (seconds per measure, default 5),
# CONEXOES (default 32), THREADS (default 4), MONTAGENS (set-ups as ENGINE:INSTANCES, default
# "sqlite:1 postgresql:1 postgresql:2 postgresql:4"; sqlite instances share one data folder).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LUMARIS_BUILD:-$raiz/build/bench}"
duracao="${DURACAO:-5}"
conexoes="${CONEXOES:-32}"
threads="${THREADS:-4}"
read -r -a montagens <<<"${MONTAGENS:-sqlite:1 postgresql:1 postgresql:2 postgresql:4}"
nginx_exe="$(command -v nginx || echo /usr/sbin/nginx)"

cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMARIS_SANITIZERS=OFF -DLUMARIS_TESTES=OFF >/dev/null
cmake --build "$build" -j"${LUMARIS_JOBS:-6}" --target lumaris-server >/dev/null

pasta="$(mktemp -d)"
pids=()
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
terminar() {
  parar_nginx
  parar_instancias
  [[ -z "$cluster" ]] || bash "$raiz/tools/testes/postgres.sh" parar "$cluster"
  rm -rf "$pasta"
}
trap terminar EXIT

porta_livre() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts one instance (data folder, then lumaris-server arguments); prints its port.
iniciar_instancia() {
  local dados="$1" saida
  shift
  saida="$(mktemp -p "$pasta")"
  "$build/bin/lumaris-server" --listen 127.0.0.1:0 --data "$dados" "$@" >"$saida" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 500); do
    if grep -q '^listening on ' "$saida"; then
      sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$saida"
      return
    fi
    sleep 0.02
  done
  echo "lumaris-server did not start" >&2
  exit 1
}

# Starts nginx in front of the instances on the given ports; sets $url.
iniciar_nginx() {
  parar_nginx
  local prefixo="$pasta/nginx" porta
  mkdir -p "$prefixo"
  porta="$(porta_livre)"
  python3 - "$raiz/tools/testes/nginx-distrito.conf.in" "$prefixo" "$porta" "$@" >"$prefixo/nginx.conf" <<'PY'
import os, sys
modelo, prefixo, porta, *instancias = sys.argv[1:]
texto = open(modelo).read()
linhas = "".join(f"    server 127.0.0.1:{p} max_fails=1 fail_timeout=1s;\n" for p in instancias)
troca = {"@USUARIO@": "user root;" if os.geteuid() == 0 else "", "@PROCESSOS@": "auto",
         "@PASTA@": prefixo, "@PORTA@": porta, "@INSTANCIAS@\n": linhas}
for marca, valor in troca.items():
    texto = texto.replace(marca, valor)
print(texto, end="")
PY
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

# Signs up a student through $url and fills the account: 20 notebooks, one of them with 1 000
# pages; a common word is on about a third of the pages. Sets $token, $caderno (the big
# notebook) and $caderno_criar (an empty one, for page creation).
semear() {
  read -r token caderno caderno_criar < <(python3 - "$url" <<'PY'
import json, sys, urllib.request
from concurrent.futures import ThreadPoolExecutor
url = sys.argv[1]
def post(caminho, corpo, token=None):
    cabecalhos = {"Content-Type": "application/json"}
    if token:
        cabecalhos["Authorization"] = "Bearer " + token
    pedido = urllib.request.Request(url + caminho, json.dumps(corpo).encode(), cabecalhos)
    return json.load(urllib.request.urlopen(pedido))
conta = post("/v1/accounts:signUp?key=lumaris-local",
             {"email": "distrito@escola.test", "password": "senha-da-carga", "returnSecureToken": True})
token = conta["idToken"]
def caderno(i):
    return post("/orvane/api/cadernos/criar.php", {"nome": f"Caderno {i}", "materia": "Geografia"}, token)["caderno"]["id"]
cadernos = [caderno(i) for i in range(20)]
palavras = ["revolução", "fração", "célula", "energia", "ação", "clima", "verbo", "equação", "átomo", "mapa"]
def pagina(i):
    conteudo = " ".join(palavras[(i * 7 + j * 3) % len(palavras)] + " texto de apoio" for j in range(10))
    post("/orvane/api/paginas/criar.php", {"cadernoId": cadernos[0], "titulo": f"Página {i}", "conteudo": conteudo,
                                           "tipo": "tarefa" if i % 3 == 0 else "nota",
                                           "dataEntrega": "2025-03-05" if i % 3 == 0 else ""}, token)
with ThreadPoolExecutor(8) as grupo:
    list(grupo.map(pagina, range(1000)))
print(token, cadernos[0], cadernos[1])
PY
)
}

# Runs wrk on one endpoint; prints its requests per second.
medir() {
  local caminho="$1" script="${2:-autorizacao.lua}" saida
  saida="$(LUMARIS_TOKEN="$token" LUMARIS_CADERNO="$caderno_criar" wrk -t"$threads" -c"$conexoes" -d"${duracao}s" \
    --latency -s "$raiz/server/bench/$script" "$url/orvane/api/$caminho")"
  if grep -q 'Non-2xx' <<<"$saida"; then
    echo "failed answers on $caminho:" >&2
    echo "$saida" >&2
    exit 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$saida"
}

declare -A figuras
pontos=(cadernos paginas busca criar)
declare -A caminhos=([cadernos]="cadernos/listar.php" [busca]="busca/tudo.php?termo=energia" [criar]="paginas/criar.php")
declare -A nomes=([cadernos]="cadernos/listar (20)" [paginas]="paginas/listar (1 000)"
  [busca]="busca/tudo (a third of the pages)" [criar]="paginas/criar")
motor_atual=""
for montagem in "${montagens[@]}"; do
  motor="${montagem%%:*}"
  quantas="${montagem##*:}"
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
    portas+=("$(iniciar_instancia "$dados" "${argumentos[@]}")")
  done
  iniciar_nginx "${portas[@]:0:quantas}"
  if [[ -z "$semeado" ]]; then
    semear
    semeado=1
  fi
  caminhos[paginas]="paginas/listar.php?cadernoId=$caderno"
  echo "== $motor, $quantas instance(s) behind nginx" >&2
  for ponto in "${pontos[@]}"; do
    script=autorizacao.lua
    [[ "$ponto" == criar ]] && script=criar_pagina.lua
    figuras["$montagem|$ponto"]="$(medir "${caminhos[$ponto]}" "$script")"
    echo "   ${nomes[$ponto]}: ${figuras["$montagem|$ponto"]} requests/s" >&2
  done
done

ancora=""
for montagem in "${montagens[@]}"; do
  [[ -z "$ancora" && "$montagem" == postgresql:* ]] && ancora="$montagem"
done
[[ -n "$ancora" ]] || ancora="${montagens[0]}"

echo
echo "requests per second ($threads wrk threads, $conexoes connections, ${duracao} s each, $(nproc) cores)"
printf '%-36s' ""
for montagem in "${montagens[@]}"; do printf '%16s' "$montagem"; done
echo
for ponto in "${pontos[@]}"; do
  printf '%-36s' "${nomes[$ponto]}"
  for montagem in "${montagens[@]}"; do printf '%16.0f' "${figuras["$montagem|$ponto"]}"; done
  echo
done
echo
echo "against $ancora (same run)"
for ponto in "${pontos[@]}"; do
  printf '%-36s' "${nomes[$ponto]}"
  for montagem in "${montagens[@]}"; do
    printf '%15.2fx' "$(awk -v a="${figuras["$montagem|$ponto"]}" -v b="${figuras["$ancora|$ponto"]}" 'BEGIN {print a / b}')"
  done
  echo
done
