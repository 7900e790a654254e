#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing. Runs apt-get as root (or through sudo when not root).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev lld llvm ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  uuid-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev
  qt6-base-dev qt6-svg-dev
  nlohmann-json3-dev rapidjson-dev
  openssh-server openssh-client psmisc iproute2 sudo
  ca-certificates openssl
  libsecret-1-dev gnome-keyring dbus
  xvfb openbox xdotool sqlite3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
