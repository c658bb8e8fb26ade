#!/usr/bin/env bash
# Installs what is missing, builds and starts Quillpost from build/bin, the
# program directory (settings, log and database live there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${QP_BUILD_DIR:-$root/build}
exec "$build/bin/Quillpost" "$@"
