#!/usr/bin/env bash
# Installs what is missing, builds (compiler warnings are errors here), starts
# the private mail servers the tests talk to, runs every test and stops the
# servers again; then the gates: the window-free programs built with the
# address and undefined-behaviour sanitizers and their tests run again (in
# build-sanitize/, or $QP_SANITIZE_BUILD_DIR; QP_SANITIZE_GATE=0 leaves it
# out), the format check (scripts/check-format.sh) and the static analysis
# (scripts/cppcheck.sh). Exits non-zero when a test or a gate failed; every
# gate runs even after a failure, so one run shows all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test
QP_CMAKE_ARGS="-DQUILLPOST_WERROR=ON ${QP_CMAKE_ARGS:-}" "$root/scripts/build.sh"
build=${QP_BUILD_DIR:-$root/build}

if [[ -x "$root/tests/mailstack/mailstack.sh" ]]; then
  export QP_MAILSTACK_DIR=${QP_MAILSTACK_DIR:-$(mktemp -d /tmp/qp-mailstack.XXXXXX)}
  "$root/tests/mailstack/mailstack.sh" start "$QP_MAILSTACK_DIR"
  trap '"$root/tests/mailstack/mailstack.sh" stop "$QP_MAILSTACK_DIR"' EXIT
fi

failed=()
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2 "$@") || failed+=(tests)
if [[ ${QP_SANITIZE_GATE:-1} != 0 ]]; then
  # Every unit and mail-stack case once more under the sanitizers; any
  # finding ends the case (suppressions: tests/sanitizer/).
  sanitized=${QP_SANITIZE_BUILD_DIR:-$root/build-sanitize}
  if QP_BUILD_DIR="$sanitized" \
    QP_CMAKE_ARGS="-DQUILLPOST_WERROR=ON -DQUILLPOST_GUI=OFF -DQUILLPOST_SANITIZE=address,undefined" \
    "$root/scripts/build.sh"; then
    (cd "$sanitized" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2 "$@") || failed+=(sanitizers)
  else
    failed+=(sanitizers)
  fi
fi
"$root/scripts/check-format.sh" || failed+=(format)
"$root/scripts/cppcheck.sh" "$build" || failed+=(cppcheck)
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "test.sh: failed: ${failed[*]}" >&2
  exit 1
fi
