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
hicolor="$art/../freedesktop/icons/hicolor"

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

# Each picture of the windows at its size and at twice it ("@2x"), for
# screens at a higher scale.
# picture SOURCE WIDTH HEIGHT NAME
picture() {
    render "$1" "$2" "$3" "$images/$4.png"
    render "$1" $(($2 * 2)) $(($3 * 2)) "$images/$4@2x.png"
}
picture splash.svg       500 300 img_Main
picture icon.svg         131 131 img_About
picture browse.svg       570 340 img_browseImage
picture emblem-small.svg  48  48 img_logo_progressbar
picture update.svg       491 371 img_SoftwareUpdate
render icon.svg         256 256 "$images/img_AppIcon.png"
# Drawn at 64 x 64 by help.css; twice that stays sharp on high-density screens.
render icon.svg         128 128 "$helpImages/logo.png"

# The desktop's icon theme: PNGs at the usual sizes (the small drawing up to
# 48 px) and one scalable SVG. icon.svg places emblem.svg by reference, which
# an installed icon cannot do, so the scalable icon gets the emblem inline.
for size in 16 22 24 32 48 64 128 256 512; do
    source=icon.svg
    (( size <= 48 )) && source=emblem-small.svg
    mkdir -p "$hicolor/${size}x${size}/apps"
    render "$source" "$size" "$size" "$hicolor/${size}x${size}/apps/com.orvane.Mailferry.png"
done
mkdir -p "$hicolor/scalable/apps"
python3 - "$art" "$hicolor/scalable/apps/com.orvane.Mailferry.svg" <<'PY'
import re, sys
art, target = sys.argv[1], sys.argv[2]
icon = open(f"{art}/icon.svg", encoding="utf-8").read()
emblem = open(f"{art}/emblem.svg", encoding="utf-8").read()
inner = re.search(r"<svg[^>]*>(.*)</svg>", emblem, re.S).group(1)
image = re.search(r'<image x="([^"]+)" y="([^"]+)" width="([^"]+)" height="([^"]+)"[^>]*/>', icon)
x, y, w, h = image.groups()
nested = f'<svg x="{x}" y="{y}" width="{w}" height="{h}" viewBox="0 0 256 256">{inner}</svg>'
icon = icon.replace(image.group(0), nested)
icon = icon.replace(' xmlns:xlink="http://www.w3.org/1999/xlink"', "")
open(target, "w", encoding="utf-8").write(icon)
PY
echo "render: com.orvane.Mailferry.svg scalable"
