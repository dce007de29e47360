#!/usr/bin/env bash
# Builds both Debian packages from a build folder, validates them, unpacks them into a scratch root
# and runs the unpacked programs as an unprivileged user (instalado.py).
#   teste_pacotes.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
fontes="$(cd "$(dirname "$0")/../.." && pwd)"
trabalho=$(mktemp -d)
trap 'rm -rf "$trabalho"' EXIT
falhas=0
falhar() { echo "FAIL: $*" >&2; falhas=$((falhas + 1)); }

echo "== cpack"
(cd "$trabalho" && cpack --config "$build/CPackConfig.cmake" -B "$trabalho/pacotes" >cpack.log 2>&1) ||
  { cat "$trabalho/cpack.log" >&2; exit 1; }
cliente=$(ls "$trabalho"/pacotes/lumaris_*.deb)
servidor=$(ls "$trabalho"/pacotes/lumaris-server_*.deb)
echo "$cliente"; echo "$servidor"

echo "== contents"
conteudo() { dpkg-deb -c "$1" | awk '{print $NF}' | sed 's|^\./|/|'; }
for esperado in /usr/bin/lumaris /usr/share/applications/org.lumaris.Lumaris.desktop \
  /usr/share/metainfo/org.lumaris.Lumaris.metainfo.xml \
  /usr/share/icons/hicolor/48x48/apps/org.lumaris.Lumaris.png \
  /usr/share/icons/hicolor/scalable/apps/org.lumaris.Lumaris.svg /usr/share/doc/lumaris/copyright; do
  conteudo "$cliente" | grep -qx "$esperado" || falhar "lumaris package lacks $esperado"
done
for esperado in /usr/bin/lumaris-server /usr/libexec/lumaris-server/lumaris-senhas \
  /lib/systemd/system/lumaris-server.service \
  /etc/lumaris-server/servidor.json /usr/share/doc/lumaris-server/copyright; do
  conteudo "$servidor" | grep -qx "$esperado" || falhar "lumaris-server package lacks $esperado"
done
conteudo "$cliente" | grep -q '^/usr/bin/lumaris-server$' && falhar "the server is in the client's package"
dpkg-deb -f "$cliente" Depends | grep -q 'libwxgtk3' || falhar "lumaris does not depend on wxWidgets"
dpkg-deb -f "$cliente" Depends | grep -Eq -- '-dev|cmake|g\+\+' && falhar "lumaris depends on build tools"
dpkg-deb -f "$servidor" Depends | grep -q 'adduser' || falhar "lumaris-server does not depend on adduser"
dpkg-deb --ctrl-tarfile "$servidor" | tar -tf - | grep -qx './conffiles' || falhar "no conffiles in lumaris-server"

echo "== unit hardening"
unidade=$(dpkg-deb --fsys-tarfile "$servidor" | tar -xOf - ./lib/systemd/system/lumaris-server.service)
for opcao in NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes User=lumaris-server \
  ReadWritePaths=/var/lib/lumaris-server; do
  grep -qx "$opcao" <<<"$unidade" || falhar "the unit lacks $opcao"
done

echo "== validators"
raiz="$trabalho/raiz"
dpkg-deb -x "$cliente" "$raiz"
dpkg-deb -x "$servidor" "$raiz"
desktop-file-validate "$raiz/usr/share/applications/org.lumaris.Lumaris.desktop" || falhar "desktop-file-validate"
appstreamcli validate --no-net "$raiz/usr/share/metainfo/org.lumaris.Lumaris.metainfo.xml" || falhar "appstreamcli"
# Tags that remain are explained, one by one, in lintian-explicado.
lintian --fail-on error,warning --suppress-tags-from-file "$fontes/pacotes/tests/lintian-explicado" \
  "$cliente" "$servidor" || falhar "lintian"

echo "== the unpacked programs, as a user who cannot write there"
usuario=nobody
grupo=$(id -gn "$usuario")
casa="$trabalho/casa"
mkdir -p "$casa" "$trabalho/uso"
chown "$usuario:$grupo" "$casa" "$trabalho/uso"
chmod 755 "$trabalho"
setpriv --reuid="$usuario" --regid="$grupo" --clear-groups \
  env -u XDG_CONFIG_HOME HOME="$casa" "$fontes/tools/testes/com_tela.sh" --atspi \
  /usr/bin/python3 "$fontes/pacotes/tests/instalado.py" --raiz "$raiz" --pasta "$trabalho/uso" ||
  falhar "the unpacked lumaris did not sign in and resume as an ordinary user"

[ "$falhas" -eq 0 ] || { echo "$falhas check(s) failed" >&2; exit 1; }
echo "packages built, valid and working"
