# SPDX-License-Identifier: GPL-3.0-or-later
# The 40 photographs of the benchmarks, from Debian's wallpaper packages; sourced by compare.sh and
# rerun.sh.
#
#   gather_photos CACHE FOLDER   fetches the packages with apt-get download into CACHE once
#                                (nothing is installed), unpacks them there, and links every
#                                photograph into FOLDER under a distinct name; prints their count,
#                                megapixels and how many are progressive (djpeg -verbose).
#   photo_work CACHE TOOL...     stops when a TOOL or /usr/bin/time is missing, then makes the
#                                scratch folder $work (in $BENCH_TMP, else $TMPDIR or /tmp;
#                                removed on exit) with the photographs linked into $work/in.

PACKAGES="mate-backgrounds plasma-workspace-wallpapers lomiri-wallpapers-16.04 lomiri-wallpapers-20.04"
# The photographs: every distinct photograph of the packages at its largest size, except the
# painting and the drawn wallpapers; plasma's photographs that are shipped as baseline files.
PHOTOS="
backgrounds/Bridge_by_Sander_Klootwijk.jpg
backgrounds/Dragonfly_by_Bolly.jpg
backgrounds/Fossa_by_Jasper_Roks.jpg
backgrounds/Infinite-Sea_by_Aury88.jpg
backgrounds/Kleiber_by_Lukas_Baubkus.jpg
backgrounds/Picture_0B_by_freespace.jpg
backgrounds/Picture_1A_by_freespace.jpg
backgrounds/Wine_by_Jakkub_Mede.jpg
backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg
backgrounds/analogpattern_by_Peter_Nerlich.jpg
backgrounds/free_by_Peter_Nerlich.jpg
backgrounds/friends_by_Aitzol_Berasategi.jpg
backgrounds/greentock_by_Peter_Nerlich.jpg
backgrounds/life_by_Aitzol_Berasategi.jpg
backgrounds/mate/abstract/Elephants_5640x3172.jpg
backgrounds/mate/desktop/GreenTraditional.jpg
backgrounds/mate/nature/Aqua.jpg
backgrounds/mate/nature/Blinds.jpg
backgrounds/mate/nature/Dune.jpg
backgrounds/mate/nature/FreshFlower.jpg
backgrounds/mate/nature/Garden.jpg
backgrounds/mate/nature/GreenMeadow.jpg
backgrounds/mate/nature/LadyBird.jpg
backgrounds/mate/nature/RainDrops.jpg
backgrounds/mate/nature/Storm.jpg
backgrounds/mate/nature/TwoWings.jpg
backgrounds/mate/nature/Wood.jpg
backgrounds/mate/nature/YellowFlower.jpg
backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg
backgrounds/seeding_by_Clements_Engelhardt.jpg
backgrounds/sunset_by_Aitzol_Berasategi.jpg
backgrounds/umang_by_Abhishek_Mudgal.jpg
wallpapers/BytheWater/contents/images/1920x1080.jpg
wallpapers/ColdRipple/contents/images/1920x1080.jpg
wallpapers/DarkestHour/contents/images/1920x1080.jpg
wallpapers/EveningGlow/contents/images/1920x1080.jpg
wallpapers/FallenLeaf/contents/images/1920x1080.jpg
wallpapers/Grey/contents/images/1920x1080.jpg
wallpapers/Kite/contents/images/1920x1080.jpg
wallpapers/Path/contents/images/1920x1080.jpg
"

gather_photos() {
    cache=$1
    dest=$2
    if [ ! -f "$cache/unpacked" ]; then
        mkdir -p "$cache/debs"
        (cd "$cache/debs" && apt-get download $PACKAGES)
        for deb in "$cache"/debs/*.deb; do
            dpkg-deb -x "$deb" "$cache/root"
        done
        touch "$cache/unpacked"
    fi
    count=0
    pixels=0
    progressive=0
    for photo in $PHOTOS; do
        file=$cache/root/usr/share/$photo
        [ -f "$file" ] || { echo "missing photograph: $file"; exit 1; }
        # Distinct names: plasma's files are all called by their size.
        ln -s "$file" "$dest/$(printf '%s' "$photo" | tr / _)"
        frame=$(djpeg -verbose "$file" 2>&1 >/dev/null | sed -n 's/.*Start Of Frame 0x\(..\): width=\([0-9]*\), height=\([0-9]*\).*/\1 \2 \3/p' | head -n 1)
        set -- $frame
        pixels=$((pixels + $2 * $3))
        [ "$1" = c2 ] && progressive=$((progressive + 1))
        count=$((count + 1))
    done
    echo "Photographs: $count, $(awk "BEGIN{printf \"%.1f\", $pixels / 1e6}") megapixels, $progressive progressive"
}

photo_work() {
    cache=$1
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
    done
    [ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)"; exit 1; }
    work=$(mktemp -d -p "${BENCH_TMP:-${TMPDIR:-/tmp}}")
    trap 'rm -rf "$work"' EXIT INT TERM
    mkdir "$work/in"
    gather_photos "$cache" "$work/in"
}
