#!/usr/bin/env bash
# Runs the print benchmark against Chromium's kiosk printing: installs Debian's chromium first when
# it is not there (only this benchmark uses it), then runs the bench on an X server and session
# bus of its own. Arguments go to the bench (the number of runs, default 10).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bench="${PELMO_BUILD_DIR:-$here/../../build/default}/bench/print/pelmo_print_bench"
if ! command -v chromium >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends chromium
fi
NO_AT_BRIDGE=1 exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$bench" "$@"
