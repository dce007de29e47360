#!/usr/bin/env bash
# The example systemd unit of a district (server/implantacao/lumaris-server@.service):
# systemd-analyze verify finds nothing to say about an instance of it, and its ExecStart line,
# with this build's program and a test folder and port in place of the installed ones, starts
# a server that listens where the unit says. systemd itself is not started: this checks the
# file, not a running service manager.
#   unidade_systemd.sh SOURCES LUMARIS_SERVER
set -euo pipefail
fontes=${1:?sources}
servidor=${2:?lumaris-server}
unidade="$fontes/server/implantacao/lumaris-server@.service"
pasta="$(mktemp -d)"
pid=""
terminar() {
  [[ -z "$pid" ]] || kill "$pid" 2>/dev/null || true
  [[ -z "$pid" ]] || wait "$pid" 2>/dev/null || true
  rm -rf "$pasta"
}
trap terminar EXIT

porta="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
# verify wants the program named by ExecStart to exist.
sed "s|/usr/bin/lumaris-server|$servidor|" "$unidade" >"$pasta/lumaris-server@.service"
cp "$pasta/lumaris-server@.service" "$pasta/lumaris-server@$porta.service"
relato="$(systemd-analyze verify --man=no "$pasta/lumaris-server@$porta.service" 2>&1)" || {
  echo "systemd-analyze verify failed:" >&2
  echo "$relato" >&2
  exit 1
}
# It reports unknown keys and bad values as warnings and still exits 0.
if [[ -n "$relato" ]]; then
  echo "systemd-analyze verify has remarks on the unit:" >&2
  echo "$relato" >&2
  exit 1
fi

# The command as systemd would run it for instance $porta.
linha="$(sed -n 's/^ExecStart=//p' "$unidade")"
[[ -n "$linha" ]] || { echo "no ExecStart in the unit" >&2; exit 1; }
mkdir -m 0700 "$pasta/dados"
echo '{"TRUSTED_PROXIES": ["127.0.0.1"]}' >"$pasta/distrito.json"
linha="${linha//\/usr\/bin\/lumaris-server/$servidor}"
linha="${linha//\/var\/lib\/lumaris-server/$pasta/dados}"
linha="${linha//\/etc\/lumaris-server\/distrito.json/$pasta/distrito.json}"
linha="${linha//%i/$porta}"
read -r -a comando <<<"$linha"
"${comando[@]}" >"$pasta/saida" 2>"$pasta/erros" &
pid=$!
for _ in $(seq 1 500); do
  if grep -q "^listening on http://127.0.0.1:$porta$" "$pasta/saida"; then
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.02
done
echo "the unit's command did not start a server on 127.0.0.1:$porta:" >&2
cat "$pasta/saida" "$pasta/erros" >&2
exit 1
