#!/usr/bin/env bash
# Installs what is missing, builds and starts Quillpost from build/bin, the
# program directory (settings, log and database live there). Arguments go to
# the program (Quillpost --help lists its modes).
#
# On a machine without a display, started without arguments and with no
# configuration yet, it runs the demo instead (scripts/demo.sh): the private
# mail servers, a demo list, Quillpost /HEADLESS answering a member's
# "Subscribe", until Ctrl+C. The demo runs from a program directory of its
# own, build/demo, copied fresh from build/bin each time: the database the
# tests start from and a real configuration in build/bin stay untouched.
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
  demo=$build/demo
  rm -rf -- "$demo"
  mkdir -p "$demo"
  cp -p "$build/bin/Quillpost" "$build/bin/Quillpost.db" "$demo/"
  cp -pR "$build/bin/help" "$demo/"
  exec "$root/scripts/demo.sh" "$demo"
fi
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$build/bin/Quillpost" "$@"
