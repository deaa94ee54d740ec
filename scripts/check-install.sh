#!/usr/bin/env bash
# Builds the Debian package with the package preset and checks what it
# installs, unpacked into a temporary folder: the package's fields and files,
# the desktop entry and AppStream data against their validators, a test store
# converted by the unpacked mailferry-convert (the archive must match the one
# the ci build writes), and the unpacked mailferry started offscreen until it
# has found its agreement text and help pages.
#
# Run by scripts/test.sh after the ci build; runs alone too (the archive
# comparison is then left out unless build/ci exists).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

id=com.orvane.Mailferry
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

echo "== package build"
cmake --preset package >/dev/null
cmake --build --preset package -j"$(nproc)"
rm -f build/package/mailferry_*.deb
cpack --preset package >/dev/null
debs=(build/package/mailferry_*_amd64.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in build/package, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "== checking $deb"

# --- Package fields -----------------------------------------------------------
[[ $(dpkg-deb -f "$deb" Section) == mail ]] || fail "Section is not mail"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"
[[ $(dpkg-deb -f "$deb" Description | wc -l) -gt 2 ]] || fail "no long Description"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6network6 libsodium23 libarchive13 libplist3 libqt6keychain1 qt6-qpa-plugins; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# --- Files ----------------------------------------------------------------------
dpkg -x "$deb" "$work/root"
usr=$work/root/usr
for file in bin/mailferry bin/mailferry-convert \
        share/mailferry/Eula.txt share/mailferry/Eula.pdf share/mailferry/MailferryLink.plist \
        share/mailferry/help/Apple_Mail_converter.htm \
        share/mailferry/help/Steps_to_Import_RGE_File_in_MS_Outlook.htm \
        share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
        share/icons/hicolor/scalable/apps/$id.svg \
        share/man/man1/mailferry.1.gz share/man/man1/mailferry-convert.1.gz \
        share/doc/mailferry/copyright share/doc/mailferry/changelog.gz; do
    [[ -f $usr/$file ]] || fail "the package lacks /usr/$file"
done
for program in mailferry mailferry-convert; do
    [[ $(file -b "$usr/bin/$program") == *", stripped"* ]] || fail "/usr/bin/$program is not stripped"
done
for size in 16 22 24 32 48 64 128 256 512; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    [[ $(file -b "$png") == "PNG image data, $size x $size,"* ]] || fail "$png is not a $size px PNG"
done
for page in mailferry mailferry-convert; do
    title=$(zcat "$usr/share/man/man1/$page.1.gz" | sed -n 1p)
    [[ $title == ".TH ${page^^} 1 "*"\"Mailferry $version\""* ]] || fail "$page.1 does not name version $version"
done

changes=$(zcat "$usr/share/doc/mailferry/changelog.gz" | sed -n 1p)
[[ $changes == "mailferry ($version) "* ]] || fail "the changelog does not begin with $version: $changes"

# --- Desktop entry and AppStream data -----------------------------------------
out=$(desktop-file-validate "$usr/share/applications/$id.desktop" 2>&1) || true
[[ -z $out ]] || fail "desktop-file-validate: $out"
appstreamcli validate --pedantic --no-net "$usr/share/metainfo/$id.metainfo.xml" >/dev/null \
    || appstreamcli validate --pedantic --no-net "$usr/share/metainfo/$id.metainfo.xml" >&2 \
    || fail "appstreamcli validate failed"
metainfo=$usr/share/metainfo/$id.metainfo.xml
newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the newest release in the metainfo is $newest, the package is $version"
website=$(grep -A1 '<key>WebsiteLink</key>' resources/bundle/MailferryLink.plist | grep -o 'https://[^<]*')
screenshots=$(grep -o '<image[^>]*>[^<]*' "$metainfo" | sed 's/.*>//')
[[ -n $screenshots ]] || fail "the metainfo has no screenshots"
while read -r url; do
    [[ $url == "$website"* ]] || fail "screenshot $url is not under $website"
    [[ -f docs/$(basename "$url") ]] || fail "screenshot $url is not one of the pictures in docs/"
done <<<"$screenshots"

# --- The programs -------------------------------------------------------------
# Without a display: both answer --version and --help.
noDisplay=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
[[ $("${noDisplay[@]}" "$usr/bin/mailferry" --version) == "Mailferry $version" ]] || fail "mailferry --version"
help=$("${noDisplay[@]}" "$usr/bin/mailferry" --help)
[[ $help == "Usage: mailferry "* ]] || fail "mailferry --help: $help"
help=$("$usr/bin/mailferry-convert" --help)
[[ $help == *"MAILFOLDER ARCHIVE"* ]] || fail "mailferry-convert --help: $help"

store=tests/fixtures/real-emlx
status=0
"$usr/bin/mailferry-convert" "$store" "$work/installed" >"$work/convert.log" 2>&1 || status=$?
[[ $status -le 1 && -f $work/installed.rge/Contents/PkgInfo ]] \
    || { cat "$work/convert.log" >&2; fail "the installed converter ended with $status"; }
if [[ -x build/ci/Mailferry.app/Contents/MacOS/mailferry-convert ]]; then
    built=0
    build/ci/Mailferry.app/Contents/MacOS/mailferry-convert "$store" "$work/built" >/dev/null 2>&1 || built=$?
    [[ $status == "$built" ]] || fail "exit status $status installed, $built built"
    diff -r "$work/built.rge" "$work/installed.rge" >&2 || fail "the installed converter wrote another archive"
fi

# The application, offscreen, in a home of its own and without update checks:
# it must still be running (at the agreement or the main window) when it is
# stopped, and have found its files in the unpacked share/mailferry.
mkdir -p "$work/home"
status=0
env HOME="$work/home" QT_QPA_PLATFORM=offscreen MAILFERRY_UPDATE_URL=none \
    QT_LOGGING_RULES=mailferry.startup.debug=true \
    timeout 10 "$usr/bin/mailferry" >"$work/app.log" 2>&1 || status=$?
[[ $status == 124 ]] || { cat "$work/app.log" >&2; fail "mailferry ended with $status before it was stopped"; }
grep -q "resources folder $usr/share/mailferry\$" "$work/app.log" \
    || { cat "$work/app.log" >&2; fail "mailferry did not look in $usr/share/mailferry"; }
if grep "missing $usr/share/mailferry" "$work/app.log" >&2; then
    fail "mailferry is missing files"
fi
[[ $(grep -c "found $usr/share/mailferry/" "$work/app.log") -ge 3 ]] || fail "mailferry found too few files"

echo "== $deb: package, desktop files and installed programs are fine"
