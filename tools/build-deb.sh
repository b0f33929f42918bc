#!/usr/bin/env bash
# Builds the Debian package as a Debian build machine does: from a copy of the tracked files, as a
# normal user, without network, with the tests that can run there; then checks it with lintian,
# whose errors and warnings fail the build. Run as root, it builds as the user glaro-build (made
# when missing). The package and the build log end up in build-deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-deb
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/glaro"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work/glaro"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    id glaro-build >/dev/null 2>&1 || useradd --system --create-home --shell /bin/bash glaro-build
    chown -R glaro-build: "$work"
    as_user=(runuser -u glaro-build --)
fi
jobs=$(nproc 2>/dev/null || echo 2)
# No network: the build and its tests run in a namespace of their own where one can be made
# (as root); elsewhere as they are.
no_net=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    no_net=(unshare -n)
fi
(cd "$work/glaro" && "${no_net[@]}" "${as_user[@]}" env DEB_BUILD_OPTIONS="parallel=$jobs" \
    dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
    tail -n 80 "$out/build.log" >&2
    echo "the package build failed; its log is $out/build.log" >&2
    exit 1
}
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out/"
"${as_user[@]}" lintian --fail-on error,warning --no-tag-display-limit "$work"/*.changes
echo "package: $(cd "$out" && ls ./*.deb)"
