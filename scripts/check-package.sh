#!/usr/bin/env bash
# Makes the Debian package from a built tree and checks it as a distribution
# would: its control data, that every file a desktop and a shell look for is
# in it, stripped executables, lintian without errors, the AppStream data and
# the desktop entry valid, and the manual page and bash completion knowing
# every option of tarnwick-send.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/tarnwick_*.deb)
echo "package: $(basename "$deb")"

dpkg-deb --info "$deb" >"$work/info"
cat "$work/info"
grep -q '^ Package: tarnwick$' "$work/info" || fail "no package name"
depends=$(sed -n 's/^ Depends: //p' "$work/info")
for needed in libqt6core6 libqt6webenginecore6 libqt6networkauth6 libqt6network6 qt6-translations-l10n; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb -x "$deb" "$work/root"
r=$work/root/usr
for file in bin/tarnwick bin/tarnwick-send share/applications/tarnwick.desktop \
    share/icons/hicolor/scalable/apps/tarnwick.svg share/icons/hicolor/48x48/apps/tarnwick.png \
    share/icons/hicolor/256x256/apps/tarnwick.png share/metainfo/org.tarnwick.Tarnwick.metainfo.xml \
    share/man/man1/tarnwick.1.gz share/man/man1/tarnwick-send.1.gz \
    share/bash-completion/completions/tarnwick-send share/doc/tarnwick/copyright; do
    [ -f "$r/$file" ] || fail "missing /usr/$file"
done
for exe in "$r/bin/tarnwick" "$r/bin/tarnwick-send"; do
    file -b "$exe" | grep -q ', stripped' || fail "not stripped: $exe"
done

desktop-file-validate "$r/share/applications/tarnwick.desktop"
appstreamcli validate --no-net "$r/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"

# Every long option of the program, in its manual page and its completion.
options=$(QT_QPA_PLATFORM=offscreen "$build/src/cli/tarnwick-send" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "tarnwick-send --help lists no options"
page=$(zcat "$r/share/man/man1/tarnwick-send.1.gz" | sed 's/\\-/-/g')
for option in $options; do
    [ "$option" = --help-all ] && continue
    grep -q -- "$option\b" <<<"$page" || fail "the manual page lacks $option"
    grep -q -- "$option\b" "$r/share/bash-completion/completions/tarnwick-send" || fail "the completion lacks $option"
done

# Lintian errors fail; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "check-package: $(basename "$deb") is fine"
