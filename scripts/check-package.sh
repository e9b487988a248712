#!/usr/bin/env bash
# Makes the Debian package from a built tree and checks it as a distribution
# would: its control data (no relation twice, a homepage), that every file a
# desktop and a shell look for is in it, stripped and hardened executables
# (PIE, full RELRO with BIND_NOW, stack protector, FORTIFY), lintian without
# errors or warnings, the AppStream data and the desktop entry valid, the
# manual pages (English in man1, Russian in ru/man1) and the bash completion
# knowing every option of tarnwick-send, and the debian/ folder that
# dpkg-buildpackage builds the same package from agreeing with this one.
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
for needed in libqt6core6 libqt6webenginecore6 libqt6webenginecore6-bin libqt6networkauth6 libqt6network6 \
    qt6-translations-l10n; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done
twice=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort | uniq -d)
[ -z "$twice" ] || fail "Depends names $(echo $twice) more than once: $depends"
homepage=$(sed -n 's/^ Homepage: //p' "$work/info")
[ -n "$homepage" ] || fail "no Homepage"

dpkg-deb -x "$deb" "$work/root"
r=$work/root/usr
for file in bin/tarnwick bin/tarnwick-send share/applications/tarnwick.desktop \
    share/icons/hicolor/scalable/apps/tarnwick.svg share/icons/hicolor/48x48/apps/tarnwick.png \
    share/icons/hicolor/256x256/apps/tarnwick.png share/metainfo/org.tarnwick.Tarnwick.metainfo.xml \
    share/man/man1/tarnwick.1.gz share/man/man1/tarnwick-send.1.gz \
    share/man/ru/man1/tarnwick.1.gz share/man/ru/man1/tarnwick-send.1.gz \
    share/bash-completion/completions/tarnwick-send share/doc/tarnwick/copyright; do
    [ -f "$r/$file" ] || fail "missing /usr/$file"
done
# The hardening dpkg-buildflags asks for, as the ELF files show it.
fortified=0
for exe in "$r/bin/tarnwick" "$r/bin/tarnwick-send"; do
    name=$(basename "$exe")
    file -b "$exe" | grep -q ', stripped' || fail "not stripped: $name"
    LC_ALL=C readelf -hW "$exe" | grep -q 'Type: *DYN' || fail "$name is not position independent (PIE)"
    LC_ALL=C readelf -lW "$exe" | grep -q 'GNU_RELRO' || fail "$name has no RELRO segment"
    LC_ALL=C readelf -dW "$exe" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' \
        || fail "$name is not linked with BIND_NOW (-z now)"
    symbols=$(LC_ALL=C readelf --dyn-syms -W "$exe")
    grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector (__stack_chk_fail)"
    chk=$(grep -cE ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || true)
    fortified=$((fortified + chk))
    echo "hardening: $name is PIE, full RELRO with BIND_NOW, stack protector, $chk fortified functions"
done
# _FORTIFY_SOURCE turns a call into its checked __*_chk form only where the
# compiler cannot prove the buffer large enough; the window program's calls
# are all proven, so the checked forms show in tarnwick-send, built with
# the same flags.
[ "$fortified" -gt 0 ] || fail "no executable calls a fortified function: built without _FORTIFY_SOURCE"

desktop-file-validate "$r/share/applications/tarnwick.desktop"
appstreamcli validate --no-net "$r/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"

# The English manual pages in man1, the Russian ones in ru/man1; a merge
# field in them has both its braces.
for page in man1/tarnwick.1.gz man1/tarnwick-send.1.gz ru/man1/tarnwick.1.gz ru/man1/tarnwick-send.1.gz; do
    text=$(zcat "$r/share/man/$page")
    case $page in
        ru/*) grep -q '^\.SH ИМЯ' <<<"$text" || fail "$page is not the Russian page" ;;
        *) grep -q '^\.SH NAME' <<<"$text" || fail "$page is not the English page" ;;
    esac
    rendered=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$r/share/man/$page" 2>/dev/null)
    unclosed=$(grep -oP '\{\{[^{}]*\}(?!\})' <<<"$rendered" || true)
    [ -z "$unclosed" ] || fail "$page shows a field without its closing brace: $unclosed"
done

# Every option of the program, in both manual pages and the completion.
options=$(QT_QPA_PLATFORM=offscreen "$build/src/cli/tarnwick-send" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "tarnwick-send --help lists no options"
for page in man1 ru/man1; do
    text=$(zcat "$r/share/man/$page/tarnwick-send.1.gz" | sed 's/\\-/-/g')
    for option in $options; do
        grep -q -- "$option\b" <<<"$text" || fail "the manual page in $page lacks $option"
    done
done
for option in $options -h -v; do
    grep -q -- " $option\b" "$r/share/bash-completion/completions/tarnwick-send" || fail "the completion lacks $option"
done

# debian/ makes the same package with dpkg-buildpackage: its control file
# parses and its build dependencies are installed (and listed in
# scripts/packages.txt, which CI installs), its changelog is at this
# version, and its relations are this package's.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
(cd "$source_dir" && dpkg-checkbuilddeps) || fail "debian/control: build dependencies missing or unreadable"
[ -x "$source_dir/debian/rules" ] || fail "debian/rules is not executable"
version=$(sed -n 's/^ Version: //p' "$work/info")
changelog_version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)
[ "$changelog_version" = "$version" ] || fail "debian/changelog is at $changelog_version, the package at $version"
# A relation field of debian/control, one package name a line.
control_field() {
    awk -v field="$1:" '$1 == field { on = 1; sub(/^[^:]*:/, ""); print; next }
        on && /^[ \t]/ { print; next } { on = 0 }' "$source_dir/debian/control" |
        tr ',' '\n' | sed 's/([^)]*)//g; s/\[[^]]*\]//g; s/[[:space:]]//g; /^$/d' | sort -u
}
build_depends=$(control_field Build-Depends | grep -vx 'debhelper-compat')
listed=$(sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$source_dir/scripts/packages.txt" | sort -u)
missing=$(comm -23 <(echo "$build_depends") <(echo "$listed"))
[ -z "$missing" ] || fail "Build-Depends names packages scripts/packages.txt lacks: $(echo $missing)"
# Every development package the list installs is a build dependency
# (dpkg-dev comes with build-essential, which Build-Depends never names).
unlisted=$(comm -23 <(grep -E -- '-dev(-tools)?$' <<<"$listed" | grep -vx dpkg-dev) <(echo "$build_depends"))
[ -z "$unlisted" ] || fail "debian/control's Build-Depends lacks $(echo $unlisted)"
while read -r relation; do
    [[ $relation == '${'* ]] && continue
    [[ ", $depends," == *", $relation,"* ]] || fail "the package's Depends lacks debian/control's $relation"
done < <(control_field Depends)

# Lintian errors and warnings fail; the rest is shown.
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
echo "check-package: $(basename "$deb") is fine"
