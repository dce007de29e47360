# Sourced by the benchmark scripts: a temporary folder ($pasta) that goes at exit with the
# processes in $pids, wrk's figures, ratios, and a lumaris-server with one signed-up student.
# Needs $build (the build folder holding bin/lumaris-server). A script with more to stop may
# define its own terminar after this file: the exit trap calls it by name.

pasta="$(mktemp -d)"
pids=()
terminar() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$pasta"
}
trap terminar EXIT

porta_livre() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wrk's figures as "REQ_PER_S P50_MS P99_MS NON_2XX REQUESTS".
wrk_medir() {
  wrk --latency "$@" | awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000;
      if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { erros = $NF }
    / requests in / { pedidos = $1 }
    END { printf "%.1f %.2f %.2f %d %d\n", rps, p50, p99, erros, pedidos }'
}

razao() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Starts lumaris-server on a free loopback port with its data in $pasta/dados, the given
# arguments added; sets $url and $servidor (its pid, also in $pids). Not in a command
# substitution: the process must belong to this shell, to be ended at exit. Called again, it
# starts another instance on the same data (its log in servidor-N.log).
iniciar_servidor() {
  local n=${#pids[@]}
  local fila="$pasta/fila-$n" log="$pasta/servidor.log"
  [ "$n" = 0 ] || log="$pasta/servidor-$n.log"
  mkfifo "$fila"
  "$build/bin/lumaris-server" --listen 127.0.0.1:0 --data "$pasta/dados" "$@" >"$fila" 2>"$log" &
  servidor=$!
  pids+=("$servidor")
  # Kept open: the server may write to its standard output again.
  local primeira leitura
  exec {leitura}<"$fila"
  read -r primeira <&"$leitura"
  url="${primeira#listening on }"
}

# Signs up a student (e-mail, password) on $url; prints "ID_TOKEN UID". python3 rather than
# curl: it is already among the project's packages.
inscrever() {
  python3 - "$url" "$1" "$2" <<'PY'
import json, sys, urllib.request
url, email, senha = sys.argv[1:]
corpo = json.dumps({"email": email, "password": senha, "returnSecureToken": True})
pedido = urllib.request.Request(url + "/v1/accounts:signUp?key=lumaris-local", corpo.encode(),
                                {"Content-Type": "application/json"})
resposta = json.load(urllib.request.urlopen(pedido))
print(resposta["idToken"], resposta["localId"])
PY
}
