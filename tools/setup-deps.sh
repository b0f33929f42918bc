#!/usr/bin/env bash
# Installs every Debian package that building, testing and running glaro need.
# Only missing packages are installed; works as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git clang-format
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    libjpeg62-turbo-dev libjpeg-turbo-progs libexif-dev
    libcurl4-openssl-dev ca-certificates
    libsodium-dev
    libpng-dev libgif-dev libwebp-dev libheif-dev libtiff-dev libjxl-dev libraw-dev
    liblcms2-dev libexiv2-dev
    webp libheif-examples libjxl-tools libtiff-tools libraw-bin netpbm giflib-tools
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libgtest-dev libgmock-dev libbenchmark-dev time
    qt6-translations-l10n xvfb xauth
    fonts-ipafont-gothic xdg-utils
    parallel slurm-wlm munge python3 python3-yaml
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
