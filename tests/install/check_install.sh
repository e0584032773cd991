#!/usr/bin/env bash
# Installs the build into a temporary prefix (or packs it as a Debian package) and checks one
# aspect of the result, as a desktop user or a packager meets it.
#   check_install.sh CHECK BUILD_FOLDER VERSION
# CHECK: files, desktop_entry, manual_page, cli, window, package. The environment gives CMAKE and
# CPACK (the build's own), QUORVEL_WINDOW and QUORVEL_MANUAL (1 when those were built).
# Exit status 77 is a skip, with its reason on standard output.
set -euo pipefail

check=$1
build=$2
version=$3
: "${CMAKE:=cmake}" "${CPACK:=cpack}" "${QUORVEL_WINDOW:=1}" "${QUORVEL_MANUAL:=1}"

icon_sizes=(16 22 24 32 48 64 128 256)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
need_tool() {
  command -v "$1" > /dev/null || skip "$1 is not installed (scripts/install-deps.sh installs $2)"
}
need_window() {
  [ "$QUORVEL_WINDOW" = 1 ] || skip "the window is not built (QUORVEL_GUI is off)"
}
need_manual() {
  [ "$QUORVEL_MANUAL" = 1 ] || skip "the manual page is not built (help2man was not found when configuring)"
}
install_build() {
  "$CMAKE" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install into a temporary prefix failed"; }
}
# Width and height of a PNG file from its IHDR chunk, as "WxH".
png_size() {
  local bytes
  read -r -a bytes < <(od -An -v -tu1 -N24 "$1" | tr -s ' \n' ' ')
  [ "${#bytes[@]}" -eq 24 ] || return 1
  [ "${bytes[*]:0:8}" = "137 80 78 71 13 10 26 10" ] || return 1
  [ "$(printf '%b' "$(printf '\\x%02x' "${bytes[@]:12:4}")")" = IHDR ] || return 1
  local width=$(((bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19]))
  local height=$(((bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23]))
  echo "${width}x${height}"
}

case $check in
files)
  install_build
  [ -x "$prefix/bin/quorvel-cli" ] || fail "bin/quorvel-cli is not installed as an executable"
  if [ "$QUORVEL_WINDOW" = 1 ]; then
    [ -x "$prefix/bin/quorvel" ] || fail "bin/quorvel is not installed as an executable"
    entries=("$prefix"/share/applications/*.desktop)
    [ -f "${entries[0]}" ] || fail "no desktop entry in share/applications/"
    for size in "${icon_sizes[@]}"; do
      icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quorvel.png
      [ -f "$icon" ] || fail "the ${size}x${size} icon is not installed"
      actual=$(png_size "$icon") || fail "share/icons/hicolor/${size}x${size}/apps/quorvel.png is not a PNG"
      [ "$actual" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $actual pixels"
    done
  fi
  if [ "$QUORVEL_MANUAL" = 1 ]; then
    [ -s "$prefix/share/man/man1/quorvel-cli.1" ] || fail "share/man/man1/quorvel-cli.1 is not installed"
  fi
  ;;

desktop_entry)
  need_window
  need_tool desktop-file-validate desktop-file-utils
  install_build
  entry=$prefix/share/applications/quorvel.desktop
  [ -f "$entry" ] || fail "share/applications/quorvel.desktop is not installed"
  if ! desktop-file-validate "$entry" > "$work/validate.log" 2>&1 || [ -s "$work/validate.log" ]; then
    cat "$work/validate.log" >&2
    fail "desktop-file-validate does not accept the desktop entry cleanly"
  fi
  for line in "Type=Application" "Name=Quorvel" "GenericName=File check sum calculator" "Exec=quorvel" \
              "Icon=quorvel" "Terminal=false"; do
    grep -qxF "$line" "$entry" || fail "the desktop entry lacks the line '$line'"
  done
  grep -qE '^Categories=(.*;)?Utility;' "$entry" || fail "the desktop entry is not in the category Utility"
  # What the entry names is there: the program on the prefix's bin/, the icon in the theme.
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$prefix/bin/$program" ] || fail "the desktop entry starts '$program', which is not installed in bin/"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  compgen -G "$prefix/share/icons/hicolor/*/apps/$icon.png" > /dev/null ||
    fail "the desktop entry's icon '$icon' is not in the hicolor theme"
  ;;

manual_page)
  need_manual
  need_tool man man-db
  install_build
  page=$prefix/share/man/man1/quorvel-cli.1
  [ -f "$page" ] || fail "share/man/man1/quorvel-cli.1 is not installed"
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" > "$work/page.txt" 2> "$work/man.log" ||
     [ -s "$work/man.log" ]; then
    cat "$work/man.log" >&2
    fail "man -l does not render the manual page cleanly"
  fi
  grep -q '^NAME' "$work/page.txt" || fail "the rendered page has no NAME section"
  grep -q '^SYNOPSIS' "$work/page.txt" || fail "the rendered page has no SYNOPSIS section"
  grep -q "quorvel-cli $version" "$work/page.txt" || fail "the rendered page does not name version $version"
  # In step with --help: every long option the program lists is described on the page.
  "$prefix/bin/quorvel-cli" --help > "$work/help.txt" || fail "quorvel-cli --help failed"
  options=$(grep -oE -- '--[a-z][a-z0-9-]*' "$work/help.txt" | sort -u)
  [ -n "$options" ] || fail "quorvel-cli --help lists no long options"
  for option in $options; do
    grep -qF -- "$option" "$work/page.txt" || fail "the manual page does not describe $option"
  done
  ;;

cli)
  install_build
  "$prefix/bin/quorvel-cli" --version > "$work/version.txt" || fail "the installed quorvel-cli --version failed"
  first=$(head -n 1 "$work/version.txt")
  [ "$first" = "quorvel-cli $version" ] || fail "the installed quorvel-cli --version says '$first'"
  printf abc > "$work/abc.txt"
  (cd "$work" && "$prefix/bin/quorvel-cli" -a crc32 abc.txt) > "$work/report.txt" ||
    fail "the installed quorvel-cli could not report a file"
  # The block's layout is the report's own business; here it is enough that the right value is in.
  { [ "$(head -n 1 "$work/report.txt")" = abc.txt ] && grep -qE 'CRC32: 352441c2$' "$work/report.txt"; } ||
    { cat "$work/report.txt" >&2; fail "the installed quorvel-cli reported the wrong block"; }
  ;;

window)
  need_window
  need_tool timeout coreutils
  install_build
  # The window runs until it is closed: still running after a few seconds means it started.
  status=0
  QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/quorvel" > "$work/window.log" 2>&1 || status=$?
  [ "$status" -eq 124 ] || { cat "$work/window.log" >&2; fail "the installed quorvel ended at once (status $status)"; }
  ;;

package)
  need_tool dpkg-deb dpkg
  need_tool dpkg-shlibdeps dpkg-dev
  "$CPACK" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
  packages=("$work"/package/*.deb)
  [ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack did not make one .deb: ${packages[*]}"
  deb=${packages[0]}
  [ "$(dpkg-deb -f "$deb" Package)" = quorvel ] || fail "the package is not named quorvel"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  wanted=(libc6 libstdc++6)
  [ "$QUORVEL_WINDOW" = 1 ] && wanted+=(libqt6widgets6 libqt6gui6 libqt6core6)
  for library in "${wanted[@]}"; do
    [[ ", $depends," == *", $library "* ]] || fail "the package's Depends ($depends) lacks $library"
  done
  dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/contents.txt"
  wanted=(./usr/bin/quorvel-cli)
  [ "$QUORVEL_WINDOW" = 1 ] && wanted+=(./usr/bin/quorvel ./usr/share/applications/quorvel.desktop
                                         ./usr/share/icons/hicolor/48x48/apps/quorvel.png)
  [ "$QUORVEL_MANUAL" = 1 ] && wanted+=(./usr/share/man/man1/quorvel-cli.1)
  for file in "${wanted[@]}"; do
    grep -qxF "$file" "$work/contents.txt" || fail "the package does not hold $file"
  done
  dpkg-deb -x "$deb" "$work/unpacked"
  first=$("$work/unpacked/usr/bin/quorvel-cli" --version | head -n 1) || fail "the packed quorvel-cli does not run"
  [ "$first" = "quorvel-cli $version" ] || fail "the packed quorvel-cli --version says '$first'"
  ;;

*)
  fail "unknown check '$check'"
  ;;
esac
echo "PASS: $check"
