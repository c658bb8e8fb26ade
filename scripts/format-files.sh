#!/usr/bin/env bash
# Lists the C++ files clang-format owns: every tracked *.cpp and *.h of the tree
# (test fixtures are data, not code). Shared by check-format.sh and format.sh so
# both see the same set. Fails when run outside a git checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- '*.cpp' '*.h' ':!:tests/fixtures/**'
