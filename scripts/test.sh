#!/usr/bin/env bash
# Installs what is missing, builds, starts the private mail servers the tests
# talk to, runs every test and stops the servers again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test
"$root/scripts/build.sh"
build=${QP_BUILD_DIR:-$root/build}

if [[ -x "$root/tests/mailstack/mailstack.sh" ]]; then
  export QP_MAILSTACK_DIR=${QP_MAILSTACK_DIR:-$(mktemp -d /tmp/qp-mailstack.XXXXXX)}
  "$root/tests/mailstack/mailstack.sh" start "$QP_MAILSTACK_DIR"
  trap '"$root/tests/mailstack/mailstack.sh" stop "$QP_MAILSTACK_DIR"' EXIT
fi

cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2 "$@"
