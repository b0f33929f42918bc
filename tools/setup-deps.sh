#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages glaro needs, in three lists:
#   setup-deps.sh run    what running and building need (./dev.sh run)
#   setup-deps.sh test   those and what the tests, the checks and the package build need
#                        (./dev.sh test; the default)
# Only missing packages are installed; works as root or through sudo.
set -euo pipefail

# What the programs need at run time.
runtime=(
    libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n
    fonts-ipafont-gothic xdg-utils ca-certificates
)
# What building them needs.
build=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libgl-dev
    libjpeg62-turbo-dev libexif-dev
    libpng-dev libgif-dev libwebp-dev libheif-dev libtiff-dev libjxl-dev libraw-dev
    liblcms2-dev libexiv2-dev
    libcurl4-openssl-dev libsodium-dev
    help2man
)
# What the tests, benchmarks, checks and the Debian package build need besides: the formats'
# own command-line tools (fixtures and comparisons), an X server, a browser for the responsive
# page's test, the cluster recipes' tools
# (GNU Parallel, Slurm and MUNGE; their services are started only by the recipe tests), and the
# checkers of the desktop files, manual pages and package.
tests=(
    clang-format
    libgtest-dev libgmock-dev libbenchmark-dev time
    libjpeg-turbo-progs webp libheif-examples libjxl-tools libtiff-tools libraw-bin netpbm giflib-tools
    xvfb xauth chromium
    parallel slurm-wlm munge python3 python3-yaml
    exfatprogs exfat-fuse dosfstools
    desktop-file-utils appstream man-db groff-base librsvg2-bin
    debhelper devscripts fakeroot lintian
)

case "${1:-test}" in
run) packages=("${runtime[@]}" "${build[@]}") ;;
test) packages=("${runtime[@]}" "${build[@]}" "${tests[@]}") ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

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
# Services that packages would start on installing (MUNGE, Slurm) stay stopped: the recipe tests
# start their own, and a developer's machine gets no daemons it did not ask for.
policy_dir=$(mktemp -d)
trap 'rm -rf "$policy_dir"' EXIT
printf '#!/bin/sh\nexit 101\n' >"$policy_dir/policy-rc.d"
chmod +x "$policy_dir/policy-rc.d"
"${sudo_cmd[@]}" apt-get update -qq
if [ ! -e /usr/sbin/policy-rc.d ]; then
    "${sudo_cmd[@]}" cp "$policy_dir/policy-rc.d" /usr/sbin/policy-rc.d
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
    "${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d
    exit "${status:-0}"
fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
