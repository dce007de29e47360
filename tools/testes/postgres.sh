#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests: initdb into a temporary folder, the server on
# a free loopback port, password login only. Never a system service.
#   postgres.sh iniciar DIR        start it; DIR/url gets the libpq connection string (no
#                                  password) and DIR/senha the password, readable by this user only
#   postgres.sh banco DIR ARQUIVO  create a fresh database and write its settings (DATABASE,
#                                  DATABASE_URL, DATABASE_PASSWORD_FILE) as JSON to ARQUIVO
#   postgres.sh parar DIR          stop the cluster started with the same DIR and remove its files
set -euo pipefail
acao=${1:?iniciar|banco|parar}
dir=${2:?folder}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] && [ -x "$bin/initdb" ] || {
  echo "PostgreSQL is not installed: run scripts/instalar-dependencias.sh" >&2
  exit 1
}

# initdb and postgres refuse to run as root: as root, the cluster belongs to nobody.
como_dono() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- "$@"
  else
    "$@"
  fi
}

porta_livre() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$acao" in
iniciar)
  "$0" parar "$dir" || true
  mkdir -p "$dir"
  rm -f "$dir/url"
  # As root the cluster's user must reach its folder: /tmp, whatever TMPDIR says.
  base=${TMPDIR:-/tmp}
  [ "$(id -u)" -ne 0 ] || base=/tmp
  dados=$(mktemp -d "$base/lumaris-pg.XXXXXX")
  echo "$dados" >"$dir/dados"
  (umask 077; python3 -c 'import secrets; print(secrets.token_hex(24))' >"$dir/senha")
  # initdb reads the password from a file its own user can open; removed right after.
  install -m 0600 "$dir/senha" "$dados/senha"
  [ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$dados"
  como_dono "$bin/initdb" -D "$dados/cluster" -U lumaris --auth=scram-sha-256 --pwfile="$dados/senha" \
    -E UTF8 --locale=C.UTF-8 --no-sync >"$dados/initdb.log" 2>&1 || {
    cat "$dados/initdb.log" >&2
    exit 1
  }
  rm -f "$dados/senha"
  porta=$(porta_livre)
  # Durability is not wanted from a cluster that lives for one test run.
  como_dono "$bin/pg_ctl" -D "$dados/cluster" -l "$dados/servidor.log" -w -t 60 start -o \
    "-c listen_addresses=127.0.0.1 -p $porta -c unix_socket_directories=$dados -c fsync=off \
     -c synchronous_commit=off -c full_page_writes=off -c max_connections=400" >/dev/null || {
    cat "$dados/servidor.log" >&2
    exit 1
  }
  echo "host=127.0.0.1 port=$porta user=lumaris dbname=postgres" >"$dir/url"
  echo "PostgreSQL on 127.0.0.1:$porta ($dados)"
  ;;
banco)
  arquivo=${3:?settings file}
  [ -f "$dir/url" ] || { echo "the test PostgreSQL cluster is not running" >&2; exit 1; }
  url=$(cat "$dir/url")
  nome="lumaris_$(python3 -c 'import secrets; print(secrets.token_hex(8))')"
  PGPASSWORD=$(cat "$dir/senha") "$bin/psql" -X -q -v ON_ERROR_STOP=1 -d "$url" \
    -c "CREATE DATABASE $nome" >/dev/null
  (umask 077; printf '{"DATABASE": "postgresql", "DATABASE_URL": "%s", "DATABASE_PASSWORD_FILE": "%s"}\n' \
    "${url%dbname=postgres}dbname=$nome" "$dir/senha" >"$arquivo")
  ;;
parar)
  if [ -f "$dir/dados" ]; then
    dados=$(cat "$dir/dados")
    if [ -f "$dados/cluster/postmaster.pid" ]; then
      como_dono "$bin/pg_ctl" -D "$dados/cluster" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dados"
    rm -f "$dir/dados" "$dir/url"
  fi
  ;;
*) echo "usage: $0 iniciar|banco|parar DIR" >&2; exit 2 ;;
esac
