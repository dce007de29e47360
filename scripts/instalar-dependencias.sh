#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Lumaris needs.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

PACOTES=(
  build-essential cmake pkg-config git clang-format
  libwxgtk3.2-dev libgtk-3-dev libcurl4-openssl-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  libcpp-httplib-dev libsqlite3-dev libsodium-dev libssl-dev ca-certificates openssl
  xvfb xauth dbus dbus-x11 at-spi2-core python3 python3-pyatspi python3-gi gir1.2-atspi-2.0
  xdotool imagemagick x11-utils
  openjdk-17-jre-headless
  wrk
  # password hashing that works in a caller's memory (the server's hashing threads)
  libargon2-dev
  # the benchmark's anchor: the same bytes served by nginx
  nginx-light
  # a real SMTP server for the e-mail tests (STARTTLS, AUTH)
  python3-aiosmtpd
  # Debian packages: cpack's dependency list, and the validators the package test runs.
  dpkg-dev file desktop-file-utils appstream lintian
  # the screen reader the end-to-end tests listen to
  orca
  # the camera and other emoji on the buttons
  fonts-noto-color-emoji
  # Photo text extraction: the client's image preparation, and its reference in the tests
  libjpeg62-turbo-dev libpng-dev python3-pil
  # Photo text extraction: the server's recognition with Portuguese and English data
  libtesseract-dev libleptonica-dev tesseract-ocr-por tesseract-ocr-eng
  # notebook PDF and summary: Cairo/Pango rendering, qpdf for the catalogue, ICU for words and names
  libcairo2-dev libpango1.0-dev libfontconfig-dev libqpdf-dev libicu-dev
  # fonts the PDF embeds: text, and emoji as outlines
  fonts-dejavu-core fonts-symbola
  # the PDF tests read the files back with poppler and qpdf
  poppler-utils qpdf
  # PostgreSQL engine: libpq to build, and the server (with unaccent) for the tests' throw-away cluster
  libpq-dev
  postgresql
  postgresql-contrib
  # the reverse proxy in front of several server instances (district test and benchmark)
  nginx-light
  # systemd-analyze, which checks the district's example unit file (no service manager is run)
  systemd
)

# Node.js may come from another source that bundles npm; Debian's npm then conflicts with it.
command -v npm >/dev/null 2>&1 || PACOTES+=(nodejs npm)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

faltando=()
for p in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltando+=("$p")
done
if [ "${#faltando[@]}" -gt 0 ]; then
  # Several checkouts may set up at once: wait for apt's lock instead of failing on it.
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y \
    --no-install-recommends "${faltando[@]}"
fi

# The Firebase Auth Emulator, used by the tests, lives in a project-local npm folder.
if [ ! -x tools/emulador/node_modules/.bin/firebase ]; then
  (cd tools/emulador && npm ci --no-audit --no-fund --loglevel=error)
fi
