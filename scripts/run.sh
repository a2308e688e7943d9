#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it: with no arguments as
# the headless JSON-RPC server, otherwise with the arguments given.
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
# Until the window exists, the program's working mode is the headless JSON-RPC server.
if [ "$#" -eq 0 ]; then
  exec "$program" --start-as-rpc-api-server
fi
exec "$program" "$@"
