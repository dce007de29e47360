#!/usr/bin/env bash
# Runs a command on its own virtual display and D-Bus session.
#   com_tela.sh [--atspi] CMD ARGS...
# Without --atspi the accessibility bridge is off (GTK would otherwise leave its helpers running);
# with it, the AT-SPI bus is started so that a screen reader's view can be read through pyatspi.
set -euo pipefail
atspi=0
if [ "${1:-}" = "--atspi" ]; then atspi=1; shift; fi

dir=$(mktemp -d)
limpar() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap limpar EXIT

# -displayfd lets Xvfb choose a free display number, so test runs never collide.
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
exec 3>&-
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
export GDK_GL=disable GDK_BACKEND=x11 XDG_RUNTIME_DIR="$dir"
unset WAYLAND_DISPLAY

if [ "$atspi" = 1 ]; then
  unset NO_AT_BRIDGE
  export GTK_MODULES=gail:atk-bridge
  rc=0
  dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    launcher=$!
    for _ in $(seq 1 100); do
      dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
      sleep 0.05
    done
    "$@"; rc=$?
    kill $launcher 2>/dev/null; pkill -P $launcher 2>/dev/null
    exit $rc' bash "$@" || rc=$?
  exit $rc
else
  export NO_AT_BRIDGE=1
  rc=0
  dbus-run-session -- "$@" || rc=$?
  exit $rc
fi
