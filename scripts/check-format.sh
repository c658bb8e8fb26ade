#!/usr/bin/env bash
# The format gate: every C++ file of the tree must already be as .clang-format
# wants it. Changes nothing; lists each file that differs and exits 1, so CI
# fails. scripts/format.sh rewrites the files in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed (scripts/install-deps.sh --test)" >&2; exit 2; }
mapfile -t files < <(scripts/format-files.sh)
# One clang-format run for the whole set; each differing spot is reported as
# "<file>:<line>:<col>: error: code should be clang-formatted".
report=$(clang-format --style=file --dry-run --Werror "${files[@]}" 2>&1 >/dev/null || true)
mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [[ -n $report && ${#bad[@]} -eq 0 ]]; then
  echo "check-format: clang-format failed:" >&2
  echo "$report" >&2
  exit 2
fi
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (run scripts/format.sh):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
