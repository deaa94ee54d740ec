#!/usr/bin/env bash
# Renders the SVG artwork in this folder to the PNG files that the program
# compiles in (resources/images/) and that the help pages show
# (resources/bundle/help/images/). The PNGs are committed, so a build never
# needs this script; run it after changing an SVG and commit both.
#
# Needs rsvg-convert (Debian package librsvg2-bin) and the fonts the
# wordmark and small print are set in: Cantarell (fonts-cantarell) and
# Lato (fonts-lato).
set -euo pipefail
art=$(cd "$(dirname "$0")" && pwd)
images="$art/../images"
helpImages="$art/../bundle/help/images"

command -v rsvg-convert >/dev/null || {
    echo "render: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2
    exit 1
}
# rsvg-convert silently falls back to another font, which would change the
# wordmark; refuse instead.
for font in Cantarell Lato; do
    fc-list "$font" | grep -q . || {
        echo "render: font $font is missing (apt-get install fonts-${font,,})" >&2
        exit 1
    }
done

mkdir -p "$images" "$helpImages"

# render SOURCE WIDTH HEIGHT TARGET
render() {
    rsvg-convert --width "$2" --height "$3" --output "$4" "$art/$1"
    echo "render: $(basename "$4") ${2}x${3}"
}

render splash.svg       500 300 "$images/img_Main.png"
render icon.svg         131 131 "$images/img_About.png"
render browse.svg       570 340 "$images/img_browseImage.png"
render emblem-small.svg  48  48 "$images/img_logo_progressbar.png"
render update.svg       491 371 "$images/img_SoftwareUpdate.png"
render icon.svg         256 256 "$images/img_AppIcon.png"
# Drawn at 64 x 64 by help.css; twice that stays sharp on high-density screens.
render icon.svg         128 128 "$helpImages/logo.png"
