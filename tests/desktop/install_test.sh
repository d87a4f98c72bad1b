#!/usr/bin/env bash
# `make install` and `make uninstall` of the source tree $1, staged in a temporary DESTDIR under
# a prefix other than the default: exactly the expected files land there (the executable, its
# module for WebKit's web process, the desktop entry, the icon at each size), the entry passes
# desktop-file-validate and names what was installed, and uninstall removes every file again.
# Without desktop-file-validate this fails: it is a dependency (scripts/install-deps), not an option.
set -euo pipefail
src=$(cd "$1" && pwd)
app_id=com.orvanto.kestova
prefix=/opt/kestova-install-test
sizes=(16 22 24 32 48 64 128 256 512)

fail() {
  echo "install test: $*" >&2
  exit 1
}

command -v desktop-file-validate >/dev/null ||
  fail "desktop-file-validate is missing (Debian package desktop-file-utils, see scripts/install-deps)"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage$prefix

make -C "$src" --no-print-directory install DESTDIR="$stage" PREFIX="$prefix"

expected=("$root/bin/kestova" "$root/lib/kestova/web-process/libkestova_web_process.so" "$root/share/applications/$app_id.desktop")
for size in "${sizes[@]}"; do
  expected+=("$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
installed=$(find "$stage" -type f | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$wanted" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$installed") || true)"

[ -x "$root/bin/kestova" ] || fail "bin/kestova is not executable"
cmp -s "$root/bin/kestova" "$src/build/kestova" || fail "bin/kestova is not the built executable"

# Each icon is a PNG of its folder's size: width and height are the big-endian words at bytes
# 16 and 20 of the header.
for size in "${sizes[@]}"; do
  icon=$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  header=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
  [ $((16#${header:32:8})) -eq "$size" ] && [ $((16#${header:40:8})) -eq "$size" ] ||
    fail "$icon is not ${size}x${size}"
done

entry=$root/share/applications/$app_id.desktop
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refused the entry:
$report"
[ -z "$report" ] || fail "desktop-file-validate has remarks on the entry:
$report"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Name)" = Kestova ] || fail "Name is not Kestova"
[ "$(value Icon)" = "$app_id" ] || fail "Icon does not name the installed icon"
[ "$(value Exec | cut -d' ' -f1)" = kestova ] || fail "Exec does not run the installed executable"
value Categories | grep -q . || fail "the entry has no Categories"
value MimeType | tr ';' '\n' | grep -qx text/markdown || fail "MimeType does not include text/markdown"

make -C "$src" --no-print-directory uninstall DESTDIR="$stage" PREFIX="$prefix"
left=$(find "$stage" -type f)
[ -z "$left" ] || fail "uninstall left files behind:
$left"
echo "install test: installed and removed ${#expected[@]} files under $prefix"
