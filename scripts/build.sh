#!/usr/bin/env bash
# Configures and builds Quillpost into build/ (or $QP_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QP_BUILD_DIR:-$root/build}
# QP_CMAKE_ARGS: further configure options, e.g. "-DQUILLPOST_SANITIZE=address,undefined".
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QP_BUILD_TYPE:-RelWithDebInfo} ${QP_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
