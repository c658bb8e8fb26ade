#!/usr/bin/env bash
# Formats every C++ file of the tree in place with .clang-format (the files
# scripts/check-format.sh checks). Meant for one commit of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/format-files.sh | xargs -r clang-format --style=file -i
