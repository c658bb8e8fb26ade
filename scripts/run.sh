#!/usr/bin/env bash
# Installs what is missing, builds and starts Quillpost from build/bin, the
# program directory (settings, log and database live there). Arguments go to
# the program (Quillpost --help lists its modes).
#
# On a machine without a display, started without arguments and with no
# configuration yet, it runs the demo instead (scripts/demo.sh): the private
# mail servers, a demo list, Quillpost /HEADLESS answering a member's
# "Subscribe", until Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QP_BUILD_DIR:-$root/build}

has_display() {
  case ${QT_QPA_PLATFORM:-} in
    "" | xcb* | wayland*) [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] ;;
    *) return 0 ;; # offscreen and the like bring their own screen
  esac
}
configured() { grep -A1 -i '<configcompleted>' "$build/bin/QP.CFG" 2>/dev/null | grep -qi 'value="true"'; }

if [[ $# -eq 0 ]] && ! has_display && ! configured; then
  "$root/scripts/install-deps.sh" --demo
  "$root/scripts/build.sh"
  exec "$root/scripts/demo.sh" "$build/bin"
fi
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$build/bin/Quillpost" "$@"
