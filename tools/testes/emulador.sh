#!/usr/bin/env bash
# Starts or stops the Firebase Auth Emulator (offline, demo project) for the tests.
#   emulador.sh iniciar DIR   start it on free loopback ports; DIR/url receives its base address
#   emulador.sh parar DIR     stop the emulator started with the same DIR
set -euo pipefail
acao=${1:?iniciar|parar}
dir=${2:?folder}
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
firebase="$raiz/tools/emulador/node_modules/.bin/firebase"

porta_livre() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$acao" in
iniciar)
  [ -x "$firebase" ] || { echo "firebase-tools is not installed: run scripts/instalar-dependencias.sh" >&2; exit 1; }
  "$0" parar "$dir" || true
  mkdir -p "$dir"
  rm -f "$dir/url"
  porta=$(porta_livre); hub=$(porta_livre); registro=$(porta_livre)
  cat > "$dir/firebase.json" <<JSON
{"emulators": {"auth": {"host": "127.0.0.1", "port": $porta},
               "hub": {"host": "127.0.0.1", "port": $hub},
               "logging": {"host": "127.0.0.1", "port": $registro},
               "ui": {"enabled": false}, "singleProjectMode": true}}
JSON
  cd "$dir"
  HOME="$dir" FIREBASE_CLI_EXPERIMENTS="" setsid "$firebase" emulators:start --only auth \
    --project demo-lumaris --config "$dir/firebase.json" >"$dir/emulador.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  for _ in $(seq 1 600); do
    if curl -fsS "http://127.0.0.1:$porta/" >/dev/null 2>&1; then
      echo "http://127.0.0.1:$porta" >"$dir/url"
      echo "emulator on http://127.0.0.1:$porta"
      exit 0
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "the Auth Emulator did not start:" >&2
  cat "$dir/emulador.log" >&2
  exit 1
  ;;
parar)
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    # setsid made the emulator a group leader: end its whole group (java, node children).
    kill -TERM -- "-$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
  ;;
*) echo "usage: $0 iniciar|parar DIR" >&2; exit 2 ;;
esac
