# SPDX-License-Identifier: GPL-3.0-or-later
# The 40 photographs of the benchmarks, from Debian's wallpaper packages; sourced by compare.sh and
# rerun.sh.
#
#   gather_photos CACHE FOLDER   fetches the packages with apt-get download into CACHE once
#                                (nothing is installed), unpacks them there, and links every
#                                photograph into FOLDER under a distinct name; prints their count,
#                                megapixels and how many are progressive (djpeg -verbose).
#   gather_photos400 CACHE FOLDER CLI
#                                the 400-photograph set: each of the 40 as it is and at nine
#                                smaller sizes (98 % down to 66 %, every one at least 800 x 600),
#                                made once into CACHE/set400 by
#                                CLI (glaro-cli: JPEG quality 92, every other size progressive);
#                                links them into FOLDER and prints the same summary.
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

# Prints the count, megapixels and progressive files of the JPEG files in FOLDER.
summarise_photos() {
    count=0
    pixels=0
    progressive=0
    for file in "$1"/*; do
        frame=$(djpeg -verbose "$file" 2>&1 >/dev/null | sed -n 's/.*Start Of Frame 0x\(..\): width=\([0-9]*\), height=\([0-9]*\).*/\1 \2 \3/p' | head -n 1)
        set -- $frame
        pixels=$((pixels + $2 * $3))
        [ "$1" = c2 ] && progressive=$((progressive + 1))
        count=$((count + 1))
    done
    echo "Photographs: $count, $(awk "BEGIN{printf \"%.1f\", $pixels / 1e6}") megapixels, $progressive progressive"
}

gather_photos400() {
    cache=$1
    dest=$2
    cli=$3
    set400=$cache/set400
    if [ ! -f "$set400/done" ]; then
        rm -rf "$set400"
        mkdir -p "$set400/originals" "$set400/photos"
        (gather_photos "$cache" "$set400/originals") >/dev/null  # a subshell: it sets dest
        progressive=
        for percent in 98 94 90 86 82 78 74 70 66; do
            # shellcheck disable=SC2086
            "$cli" --percent "$percent" --format jpeg --quality 92 $progressive --suffix "_$percent" \
                --no-html --yes -o "$set400/photos" "$set400/originals" >/dev/null 2>&1 ||
                { echo "glaro-cli could not make the $percent % photographs"; exit 1; }
            if [ -z "$progressive" ]; then progressive=--jpeg-progressive; else progressive=; fi
        done
        for file in "$set400"/originals/*; do
            ln -s "$(readlink "$file")" "$set400/photos/${file##*/}"
        done
        touch "$set400/done"
    fi
    for file in "$set400"/photos/*; do
        ln -s "$(readlink -f "$file")" "$dest/${file##*/}"
    done
    summarise_photos "$dest"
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
