#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the fuzz targets need.
# Only packages that are missing are installed; sudo is used when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libgl-dev
  libsqlite3-dev sqlite3 libssl-dev openssl zlib1g-dev libicu-dev
  libplist-dev libimobiledevice-dev libusbmuxd-dev libarchive-dev libarchive-tools libjsoncpp-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libheif-dev libwebp-dev
  libprotobuf-dev protobuf-compiler
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick poppler-utils
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}; run this as root or install sudo." >&2
    exit 1
  fi
  # Without a terminal (CI) sudo must not wait for a password nobody can type.
  if [ -t 0 ]; then SUDO="sudo"; else SUDO="sudo -n"; fi
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
