#!/bin/bash
# Builds the image of the Kubernetes recipe from Debian packages alone, with no container
# registry: mmdebstrap makes a root file system of the packages glaro-cli's libraries come from
# (found with dpkg on this machine, which must be the Debian release named by GLARO_SUITE), the
# build's own files are installed into it, a user without rights (1000) is added, and podman
# imports it as GLARO_IMAGE (default glaro:latest). Usage: build-image.sh BUILD_FOLDER
set -euo pipefail
build=${1:?give the build folder (cmake -B BUILD_FOLDER)}
image=${GLARO_IMAGE:-glaro:latest}
suite=${GLARO_SUITE:-bookworm}
for program in mmdebstrap podman dpkg-query cmake; do
    command -v "$program" >/dev/null || { echo "build-image: $program is needed" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/install" cmake --install "$build" --prefix /usr/local >/dev/null
program="$work/install/usr/local/bin/glaro-cli"
[ -x "$program" ] || { echo "build-image: the build has no glaro-cli" >&2; exit 2; }

# The packages that hold the libraries glaro-cli loads, and Qt's picture format plugins.
packages=(qt6-image-formats-plugins)
while read -r library; do
    for path in "$library" "$(realpath "$library")" "/usr${library#/usr}"; do
        if owner=$(dpkg-query -S "$path" 2>/dev/null); then
            packages+=("${owner%%:*}")
            break
        fi
    done
done < <(ldd "$program" | awk '$3 ~ /^\// { print $3 }')
include=$(printf '%s\n' "${packages[@]}" | sort -u | paste -sd, -)

mmdebstrap --variant=apt --include="$include" \
    --customize-hook="sync-in '$work/install' /" \
    --customize-hook='chroot "$1" groupadd -g 1000 glaro' \
    --customize-hook='chroot "$1" useradd -u 1000 -g 1000 -M -d /data glaro' \
    --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
    "$suite" "$work/root.tar"
podman import --change 'USER 1000' --change 'WORKDIR /data' --change 'CMD ["sh"]' \
    "$work/root.tar" "$image" >/dev/null
echo "$image"
