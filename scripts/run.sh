#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it: with no arguments in
# its window when a display is reachable and as the headless JSON-RPC server when none is,
# otherwise with the arguments given (--start-as-rpc-api-server always headless).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_DEBUG_INFO=-g1 >/dev/null
cmake --build build/release -j "$(nproc)"
program=build/release/src/app/Vorlan5
if [ ! -x "$program" ]; then
  echo "Vorlan5: the program was not built; see the build output above." >&2
  exit 1
fi
# A display is reachable when a Wayland socket or a local X server's socket is there; any
# other X display (a remote one, ssh forwarding) is taken as reachable.
display_reachable() {
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/${WAYLAND_DISPLAY}" ]; then
    return 0
  fi
  case "${DISPLAY:-}" in
    "") return 1 ;;
    :*) local number=${DISPLAY#:}; number=${number%%.*}; [ -S "/tmp/.X11-unix/X${number}" ] ;;
    *) return 0 ;;
  esac
}
if [ "$#" -eq 0 ]; then
  if display_reachable; then
    exec "$program"
  fi
  exec "$program" --start-as-rpc-api-server
fi
exec "$program" "$@"
