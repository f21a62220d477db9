#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Pelmo desktop need.
# Safe to run again: apt-get skips what is already there. Uses sudo only when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  libcurl4-openssl-dev ca-certificates
  nlohmann-json3-dev rapidjson-dev libsodium-dev libarchive-dev libbrotli-dev libmagic-dev
  libicu-dev libnotify-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-bin dbus-daemon at-spi2-core fonts-dejavu-core
  minisign time procps openssl
  python3-dbusmock
  webkit2gtk-driver python3-selenium python3-gi
  libspdlog-dev
  zlib1g-dev
  dpkg-dev lintian desktop-file-utils appstream xdg-utils pkexec devscripts
  libcups2-dev cups poppler-utils openbox
  libpoppler-glib-dev libxext-dev libxtst-dev
  libxkbcommon-dev
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js 18 or later with npm builds and tests the bridge client (clients/js): Debian's
# packages when no such Node.js is installed (a newer one already there is kept).
if ! { command -v npm >/dev/null && node -e 'process.exit(parseInt(process.versions.node, 10) >= 18 ? 0 : 1)' 2>/dev/null; }; then
  missing+=(nodejs npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
