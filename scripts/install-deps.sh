#!/usr/bin/env bash
# Installs the Debian 12 packages Quillpost needs to build, run and test.
# Idempotent: only what is missing is installed, and nothing is printed when all is there.
# Usage: scripts/install-deps.sh [--test|--demo]
#   --test adds the mail servers and tools the tests run (and the format and
#   static checks scripts/test.sh runs); --demo only the mail
#   servers the demo (scripts/demo.sh) runs.
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6svg6 qt6-charts-dev libqt6opengl6-dev
  qt6-networkauth-dev
  libgl1-mesa-dev
  libgmime-3.0-dev libzip-dev libssl-dev zlib1g-dev libidn2-dev
  sqlite3
)
test_pkgs=(
  googletest libgtest-dev libgmock-dev
  postfix dovecot-core dovecot-pop3d dovecot-lmtpd swaks openssl python3
  xvfb xauth
  spamassassin faketime
  clang-format cppcheck
)

demo_pkgs=(
  postfix dovecot-core dovecot-pop3d dovecot-lmtpd openssl python3
)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  want+=("${test_pkgs[@]}")
elif [[ "${1:-}" == "--demo" ]]; then
  want+=("${demo_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# postfix asks how to configure itself; the tests run it from their own config.
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
