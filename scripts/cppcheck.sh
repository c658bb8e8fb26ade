#!/usr/bin/env bash
# The static-analysis gate: cppcheck's warning, performance and portability
# checks over the tree's C++ files (scripts/format-files.sh lists them), with
# the justified exceptions in .cppcheck-suppressions (each with its reason).
# Exits 1 on any finding, printing it as file:line: severity: message [id].
# Usage: scripts/cppcheck.sh [BUILD_DIR]  (its results are cached in BUILD_DIR/cppcheck)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-${QP_BUILD_DIR:-$root/build}}
command -v cppcheck >/dev/null || { echo "cppcheck: cppcheck is not installed (scripts/install-deps.sh --test)" >&2; exit 2; }
mkdir -p "$build/cppcheck"
mapfile -t files < <(scripts/format-files.sh | grep '\.cpp$')
# Our own headers only (-I .): Qt's, GLib's and the C library's are known to
# cppcheck through --library, which keeps a run short.
cppcheck --quiet --std=c++20 --language=c++ --library=qt --library=posix --library=googletest \
  --enable=warning,performance,portability --inline-suppr \
  --suppressions-list=.cppcheck-suppressions --suppress=missingIncludeSystem \
  -D__GNUC__ -DQT_NO_KEYWORDS -DQP_BIN_DIR=\"\" -DQP_SOURCE_DIR=\"\" \
  -I . -I tests -I "$build/generated" \
  --cppcheck-build-dir="$build/cppcheck" -j "$(nproc)" \
  --template='{file}:{line}: {severity}: {message} [{id}]' \
  --error-exitcode=1 "${files[@]}"
echo "cppcheck: ${#files[@]} files, no findings"
