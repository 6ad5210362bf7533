#!/usr/bin/env bash
# Builds the two Debian packages from a built tree and checks them without
# installing anything on this machine: what they hold and where, their control
# data, their licence, the desktop entry, the manual pages, lintian, and both
# deliverables run from an unpacked copy.
# usage: check-packages.sh CPACK SOURCE_FOLDER BUILD_FOLDER VERSION MULTIARCH ICON_SIZES
# (ICON_SIZES: the bitmap sizes, separated by ';', or empty)
set -uo pipefail

if (($# != 6)); then
    echo "usage: $0 CPACK SOURCE_FOLDER BUILD_FOLDER VERSION MULTIARCH ICON_SIZES" >&2
    exit 2
fi
cpack=$1 source=$2 build=$3 version=$4 multiarch=$5
IFS=';' read -r -a icon_sizes <<<"$6"

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian desktop-file-validate man regina; do
    if ! command -v "$tool" >/dev/null; then
        echo "the package check needs $tool: run scripts/ensure-packages as root" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "$build/package-check.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

# Packages go to the scratch folder, so the check leaves the tree's own
# packages (from the package target) alone.
loader_cache=/etc/ld.so.cache
cache_before=$(stat -c '%i %Y' "$loader_cache" 2>/dev/null)
if ! (cd "$build" && "$cpack" -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack could not build the packages"
    exit 1
fi
# Packaging must not touch the building machine: its loader cache stays as
# it was (ldconfig replaces the file whenever it runs).
if [[ $(stat -c '%i %Y' "$loader_cache" 2>/dev/null) == "$cache_before" ]]; then
    pass "packaging left the loader cache alone"
else
    fail "packaging ran ldconfig on this machine"
fi

arch=$(dpkg --print-architecture)
tamrix_deb=$scratch/out/tamrix_${version}_${arch}.deb
veldrun_deb=$scratch/out/veldrun_${version}_${arch}.deb
made=$(cd "$scratch/out" && printf '%s ' *.deb)
if [[ $made == "tamrix_${version}_${arch}.deb veldrun_${version}_${arch}.deb " ]]; then
    pass "cpack made exactly the two packages"
else
    fail "cpack made: $made"
fi
for deb in "$tamrix_deb" "$veldrun_deb"; do
    [[ -f $deb ]] || {
        fail "no $(basename "$deb")"
        exit 1
    }
done

# expect_files DEB PATH... : the package holds exactly these files (folders
# aside), so neither a test program nor a header slips in.
expect_files() {
    local deb=$1
    shift
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' | sort)
    if [[ $want == "$got" ]]; then
        pass "$(basename "$deb") holds its files at their paths"
    else
        fail "$(basename "$deb") files differ (< expected, > found):"
        diff <(echo "$want") <(echo "$got") | grep '^[<>]'
    fi
}

tamrix_files=(
    /usr/bin/tamrix
    /usr/share/applications/tamrix.desktop
    /usr/share/icons/hicolor/scalable/apps/tamrix.svg
    /usr/share/man/man1/tamrix.1.gz
    /usr/share/doc/tamrix/README.md.gz
    /usr/share/doc/tamrix/changelog.gz
    /usr/share/doc/tamrix/copyright
)
for size in "${icon_sizes[@]}"; do
    tamrix_files+=("/usr/share/icons/hicolor/${size}x${size}/apps/tamrix.png")
done
expect_files "$tamrix_deb" "${tamrix_files[@]}"
expect_files "$veldrun_deb" \
    "/usr/lib/$multiarch/libveldrun.so" \
    /usr/share/man/man3/veldrun.3.gz \
    /usr/share/doc/veldrun/changelog.gz \
    /usr/share/doc/veldrun/copyright \
    /usr/share/doc/veldrun/examples/veldrun-example.rexx

# expect_field DEB FIELD PATTERN WHAT: the control field matches the
# extended regular expression.
expect_field() {
    local value
    value=$(dpkg-deb --field "$1" "$2")
    if [[ $value =~ $3 ]]; then
        pass "$(basename "$1"): $4"
    else
        fail "$(basename "$1"): $4; $2 is '$value'"
    fi
}
expect_field "$tamrix_deb" Version "^${version//./\\.}$" "version $version"
expect_field "$veldrun_deb" Version "^${version//./\\.}$" "version $version"
# Found by dpkg-shlibdeps from the linked libraries, so that apt pulls them in.
expect_field "$tamrix_deb" Depends "libqt6widgets6" "depends on Qt"
expect_field "$tamrix_deb" Depends "libssl3" "depends on OpenSSL"
expect_field "$tamrix_deb" Depends "zlib1g" "depends on zlib (gzip bodies)"
expect_field "$tamrix_deb" Depends "libqt6svg6" "depends on Qt's SVG plugin"
expect_field "$veldrun_deb" Depends "libregina3" "depends on the Regina library"

triggers=$(dpkg-deb --info "$veldrun_deb" triggers 2>/dev/null)
if grep -qx 'activate-noawait ldconfig' <<<"$triggers"; then
    pass "veldrun activates the ldconfig trigger"
else
    fail "veldrun has no ldconfig trigger: '$triggers'"
fi

root=$scratch/root
mkdir -p "$root"
if ! dpkg-deb --extract "$tamrix_deb" "$root" || ! dpkg-deb --extract "$veldrun_deb" "$root"; then
    fail "dpkg-deb could not unpack the packages"
fi

if desktop-file-validate "$root/usr/share/applications/tamrix.desktop"; then
    pass "desktop-file-validate accepts the desktop entry"
else
    fail "desktop-file-validate rejects the desktop entry"
fi
icon=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/tamrix.desktop")
[[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] ||
    fail "the desktop entry names the icon '$icon', which the package does not hold"

# The licence in Debian's machine-readable form, for every file, with the
# very text of LICENSE.
dep5_licence() {
    awk 'blank && /^License: MIT$/ { text = 1; next }
         text && /^ / { line = substr($0, 2); print(line == "." ? "" : line); next }
         text { exit }
         { blank = ($0 == "") }' "$1"
}
licence=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
for package in tamrix veldrun; do
    copyright=$root/usr/share/doc/$package/copyright
    if [[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] &&
        grep -A 2 -x 'Files: \*' "$copyright" | grep -qx 'License: MIT' &&
        [[ -n $licence && $(dep5_licence "$copyright") == "$licence" ]]; then
        pass "$package's copyright file gives the MIT licence of LICENSE in DEP-5 form"
    else
        fail "$package's copyright file does not give the MIT licence of LICENSE in DEP-5 form"
    fi
done

for page in "$root/usr/share/man/man1/tamrix.1.gz" "$root/usr/share/man/man3/veldrun.3.gz"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
    if [[ -z $warnings && $rendered -gt 20 ]]; then
        pass "$(basename "$page") renders without warnings"
    else
        fail "$(basename "$page") renders with warnings ($rendered lines):"
        echo "$warnings"
    fi
done

# lintian's warnings and notes are shown for the record; its errors fail the
# check, and so does any hardening tag (most of them are only notes, hence
# --display-info): the binaries are built as Debian builds its own.
lintian_output=$(lintian --allow-root --display-info "$tamrix_deb" "$veldrun_deb" 2>&1)
while IFS= read -r line; do
    [[ -n $line ]] && echo "lintian: $line"
done <<<"$lintian_output"
if grep -q '^E:' <<<"$lintian_output"; then
    fail "lintian reports errors"
else
    pass "lintian reports no error"
fi
if grep -qE '^[EWIPX]: [^:]+: hardening-' <<<"$lintian_output"; then
    fail "lintian reports hardening tags"
else
    pass "lintian reports no hardening tag"
fi

# The program from the unpacked tree, in an empty folder of its own, so that
# neither a settings file nor a filter list of the build tree is read.
mkdir -p "$scratch/run" "$scratch/home"
version_output=$(cd "$scratch/run" &&
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
        QT_QPA_PLATFORM=offscreen timeout 30 "$root/usr/bin/tamrix" --version 2>"$scratch/version.err")
version_status=$?
if [[ $version_status -eq 0 && $version_output == "tamrix $version" ]]; then
    pass "the unpacked tamrix prints its version"
else
    fail "the unpacked tamrix --version: exit $version_status, printed '$version_output'," \
        "expected 'tamrix $version' and exit 0"
    cat "$scratch/version.err"
fi

# The package's own example, run by Regina with the unpacked library first in
# the loader's path; the loader's trace shows which copy was loaded.
library_dir=$root/usr/lib/$multiarch
rexx_output=$(cd "$scratch/run" && LD_LIBRARY_PATH="$library_dir" LD_DEBUG=files \
    LD_DEBUG_OUTPUT="$scratch/loader" timeout 30 \
    regina "$root/usr/share/doc/veldrun/examples/veldrun-example.rexx" 2>&1)
rexx_status=$?
if [[ $rexx_status -eq 0 ]] && grep -qE '^sqrt\(2\) += 1\.414214$' <<<"$rexx_output"; then
    pass "Regina computes sqrt(2) with the unpacked veldrun"
else
    fail "Regina with the unpacked veldrun: exit $rexx_status, printed:"
    echo "$rexx_output"
fi
if grep -qsF "calling init: $library_dir/libveldrun.so" "$scratch"/loader.*; then
    pass "Regina loaded the unpacked library"
else
    fail "Regina did not load $library_dir/libveldrun.so"
fi

if ((failures > 0)); then
    echo "package check: $failures failed"
    exit 1
fi
echo "package check: all passed"
