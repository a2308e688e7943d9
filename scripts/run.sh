#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
program=build/release/src/app/Vorlan5
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "Vorlan5: the phone program itself is not built yet; the libraries, tools and"
echo "benchmarks are built under build/release."
