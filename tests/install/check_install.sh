#!/usr/bin/env bash
# Installs the build into a temporary prefix (or packs it as a Debian package) and checks one
# aspect of the result, as a desktop user or a packager meets it.
#   check_install.sh CHECK BUILD_FOLDER VERSION
# CHECK: files, desktop_entry, manual_page, cli, window, mime_types, open_with, metainfo, package,
# lintian. The environment gives CMAKE and CPACK (the build's own), QUORVEL_WINDOW and
# QUORVEL_MANUAL (1 when those were built) and QUORVEL_SOURCE (the source folder).
# Exit status 77 is a skip, with its reason on standard output.
set -euo pipefail

check=$1
build=$2
version=$3
: "${CMAKE:=cmake}" "${CPACK:=cpack}" "${QUORVEL_WINDOW:=1}" "${QUORVEL_MANUAL:=1}"
: "${QUORVEL_SOURCE:=$(cd "$(dirname "$0")/../.." && pwd)}"

icon_sizes=(16 22 24 32 48 64 128 256)
# What the window's installation holds besides the program and its icons.
window_files=(share/applications/quorvel.desktop share/applications/quorvel-check.desktop
              share/mime/packages/quorvel.xml share/metainfo/org.quorvel.Quorvel.metainfo.xml)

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
# The Debian package in $work/package; its name in $deb.
pack() {
  "$CPACK" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
  local packages=("$work"/package/*.deb)
  [ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack did not make one .deb: ${packages[*]}"
  deb=${packages[0]}
}
# A desktop session of its own over the installation, as a file manager sees it: the prefix's
# share/ first among the data folders, its MIME and desktop databases built as the package
# manager's triggers build them, the prefix's bin/ on PATH, and the user's folders empty.
desktop_session() {
  need_tool update-mime-database shared-mime-info
  need_tool update-desktop-database desktop-file-utils
  update-mime-database "$prefix/share/mime" > "$work/mime.log" 2>&1 ||
    { cat "$work/mime.log" >&2; fail "update-mime-database rejects the installed MIME package"; }
  update-desktop-database "$prefix/share/applications" > "$work/desktop.log" 2>&1 ||
    { cat "$work/desktop.log" >&2; fail "update-desktop-database rejects the desktop entries"; }
  export XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  export PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
}
# The types that the installed MIME package defines, one a line.
defined_types() {
  sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$prefix/share/mime/packages/quorvel.xml"
}
# Waits up to a minute for a file that a program started in the background writes whole.
wait_for_file() {
  local tries=0
  while [ ! -f "$1" ] && [ $tries -lt 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -f "$1" ]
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
    for file in "${window_files[@]}"; do
      [ -s "$prefix/$file" ] || fail "$file is not installed"
    done
  fi
  for file in share/doc/quorvel/copyright share/doc/quorvel/changelog.gz; do
    [ -s "$prefix/$file" ] || fail "$file is not installed"
  done
  if [ "$QUORVEL_MANUAL" = 1 ]; then
    pages=(quorvel-cli)
    [ "$QUORVEL_WINDOW" = 1 ] && pages+=(quorvel)
    for page in "${pages[@]}"; do
      [ -s "$prefix/share/man/man1/$page.1.gz" ] || fail "share/man/man1/$page.1.gz is not installed"
    done
  fi
  # The changelog is Debian's format, its newest entry the version built, and gzip -9n made it.
  first=$(gzip -dc "$prefix/share/doc/quorvel/changelog.gz" | head -n 1)
  [ "$first" = "quorvel ($version) unstable; urgency=medium" ] || fail "the changelog begins with '$first'"
  header=$(od -An -tu1 -N10 "$prefix/share/doc/quorvel/changelog.gz" | tr -s ' ')
  [ "$header" = " 31 139 8 0 0 0 0 0 2 3" ] || fail "the changelog's gzip header ($header) has a name, a time or less than -9"
  ;;

desktop_entry)
  need_window
  need_tool desktop-file-validate desktop-file-utils
  install_build
  applications=$prefix/share/applications
  for name in quorvel.desktop quorvel-check.desktop; do
    [ -f "$applications/$name" ] || fail "share/applications/$name is not installed"
    if ! desktop-file-validate "$applications/$name" > "$work/validate.log" 2>&1 || [ -s "$work/validate.log" ]; then
      cat "$work/validate.log" >&2
      fail "desktop-file-validate does not accept $name cleanly"
    fi
    # What an entry names is there: the program on the prefix's bin/, the icon in the theme.
    for program in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$applications/$name"); do
      [ -x "$prefix/bin/$program" ] || fail "$name starts '$program', which is not installed in bin/"
    done
    icon=$(sed -n 's/^Icon=//p' "$applications/$name")
    compgen -G "$prefix/share/icons/hicolor/*/apps/$icon.png" > /dev/null ||
      fail "the icon '$icon' of $name is not in the hicolor theme"
  done
  entry=$applications/quorvel.desktop
  for line in "Type=Application" "Name=Quorvel" "GenericName=File check sum calculator" "Exec=quorvel %F" \
              "Icon=quorvel" "Terminal=false" "Actions=check;" "[Desktop Action check]" "Name=Check a sum file" \
              "Exec=quorvel --check %f"; do
    grep -qxF "$line" "$entry" || fail "quorvel.desktop lacks the line '$line'"
  done
  grep -qE '^Categories=(.*;)?Utility;' "$entry" || fail "the desktop entry is not in the category Utility"
  # The hidden entry that opens sum files checks them, and names every type the MIME package
  # defines, none besides.
  check=$applications/quorvel-check.desktop
  for line in "Exec=quorvel --check %f" "NoDisplay=true"; do
    grep -qxF "$line" "$check" || fail "quorvel-check.desktop lacks the line '$line'"
  done
  named=$(sed -n 's/^MimeType=//p' "$check" | tr ';' '\n' | sed '/^$/d' | sort)
  defined=$(defined_types | sort)
  [ -n "$defined" ] && [ "$named" = "$defined" ] ||
    fail "quorvel-check.desktop names the types '$named', the MIME package defines '$defined'"
  ;;

manual_page)
  need_manual
  need_tool man man-db
  install_build
  programs=(quorvel-cli)
  [ "$QUORVEL_WINDOW" = 1 ] && programs+=(quorvel)
  for program in "${programs[@]}"; do
    page=$prefix/share/man/man1/$program.1.gz
    [ -f "$page" ] || fail "share/man/man1/$program.1.gz is not installed"
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" > "$work/page.txt" 2> "$work/man.log" ||
       [ -s "$work/man.log" ]; then
      cat "$work/man.log" >&2
      fail "man -l does not render the manual page of $program cleanly"
    fi
    grep -q '^NAME' "$work/page.txt" || fail "the rendered page of $program has no NAME section"
    grep -q '^SYNOPSIS' "$work/page.txt" || fail "the rendered page of $program has no SYNOPSIS section"
    grep -q "$program $version" "$work/page.txt" || fail "the rendered page of $program does not name version $version"
    # In step with --help: every long option the program lists is described on the page.
    "$prefix/bin/$program" --help > "$work/help.txt" || fail "$program --help failed"
    options=$(grep -oE -- '--[a-z][a-z0-9-]*' "$work/help.txt" | sort -u)
    [ -n "$options" ] || fail "$program --help lists no long options"
    for option in $options; do
      grep -qF -- "$option" "$work/page.txt" || fail "the manual page of $program does not describe $option"
    done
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
  first=$("$prefix/bin/quorvel" --version) || fail "the installed quorvel --version failed"
  [ "$first" = "quorvel $version" ] || fail "the installed quorvel --version says '$first'"
  ;;

mime_types)
  need_window
  need_tool gio libglib2.0-bin
  install_build
  desktop_session
  # Each name gets its type from the installed database (globs match without regard to case),
  # a name that is no sum file keeps its own, and each type opens with the checking entry.
  while read -r name type; do
    # A sum line inside: GIO sniffs an empty file as text whatever its name.
    echo "900150983cd24fb0d6963f7d28e17f72  abc" > "$work/$name"
    actual=$(gio info -a standard::content-type "$work/$name" | sed -n 's/^ *standard::content-type: //p')
    [ "$actual" = "$type" ] || fail "$name has the type '$actual', not $type"
  done <<'TYPES'
list.md5 text/x-md5sums
LIST.MD5 text/x-md5sums
MD5SUMS text/x-md5sums
x.md5sum text/x-md5sums
list.sha1 text/x-sha1sums
SHA1SUMS text/x-sha1sums
list.sha224 text/x-sha224sums
list.sha256 text/x-sha256sums
SHA256SUMS text/x-sha256sums
sha256sums text/x-sha256sums
x.sha256sum text/x-sha256sums
list.sha384 text/x-sha384sums
list.sha512 text/x-sha512sums
SHA512SUMS text/x-sha512sums
list.sfv text/x-sfv
LIST.SFV text/x-sfv
notes.txt text/plain
TYPES
  for type in $(defined_types); do
    default=$(gio mime "$type" | sed -n 's/^Default application for .*: //p')
    [ "$default" = quorvel-check.desktop ] || fail "$type opens with '$default', not quorvel-check.desktop"
  done
  ;;

open_with)
  need_window
  need_tool gio libglib2.0-bin
  install_build
  desktop_session
  # The window run as a file manager runs it, its report written through QUORVEL_TEST_REPORT.
  mkdir -p "$work/files"
  printf abc > "$work/files/a b.txt"
  printf 123456789 > "$work/files/digits"
  export QUORVEL_TEST_REPORT=$work/opened.txt
  gio launch "$prefix/share/applications/quorvel.desktop" "$work/files/a b.txt" "$work/files/digits" \
    > "$work/gio.log" 2>&1 || { cat "$work/gio.log" >&2; fail "gio launch quorvel.desktop failed"; }
  wait_for_file "$QUORVEL_TEST_REPORT" || fail "the window started by gio launch wrote no report"
  "$prefix/bin/quorvel-cli" --crlf "$work/files/a b.txt" "$work/files/digits" > "$work/expected.txt" ||
    fail "quorvel-cli could not report the files"
  cmp -s "$QUORVEL_TEST_REPORT" "$work/expected.txt" ||
    { diff "$work/expected.txt" "$QUORVEL_TEST_REPORT" >&2; fail "the window's report differs from quorvel-cli's"; }

  # Opening a sum file, as a double click does, checks it.
  printf '%s  %s\n' ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad "a b.txt" \
    0000000000000000000000000000000000000000000000000000000000000000 digits > "$work/files/list.sha256"
  export QUORVEL_TEST_REPORT=$work/checked.txt
  gio open "$work/files/list.sha256" > "$work/gio.log" 2>&1 || { cat "$work/gio.log" >&2; fail "gio open list.sha256 failed"; }
  wait_for_file "$QUORVEL_TEST_REPORT" || fail "opening list.sha256 started no check"
  printf 'Checking %s, names read from %s:\r\na b.txt: OK\r\ndigits: FAILED\r\n1 OK, 1 FAILED\r\nWARNING: 1 computed checksum did NOT match\r\n\r\n' \
    "$work/files/list.sha256" "$work/files" > "$work/expected.txt"
  cmp -s "$QUORVEL_TEST_REPORT" "$work/expected.txt" ||
    { diff "$work/expected.txt" "$QUORVEL_TEST_REPORT" >&2; fail "opening list.sha256 did not show its check"; }
  ;;

metainfo)
  need_window
  need_tool appstreamcli appstream
  install_build
  metainfo=$prefix/share/metainfo/org.quorvel.Quorvel.metainfo.xml
  [ -f "$metainfo" ] || fail "share/metainfo/org.quorvel.Quorvel.metainfo.xml is not installed"
  appstreamcli validate --no-net "$metainfo" > "$work/validate.log" 2>&1 ||
    { cat "$work/validate.log" >&2; fail "appstreamcli validate does not accept the metainfo"; }
  # What it names is there: the desktop entry it launches, the screenshot in the repository, the
  # release built.
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
  [ -f "$prefix/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', which is not installed"
  image=$(sed -n 's:.*<image>\(.*\)</image>.*:\1:p' "$metainfo")
  [[ "$image" == */packaging/screenshots/* ]] || fail "the screenshot '$image' is not the repository's"
  [ "$(png_size "$QUORVEL_SOURCE/packaging/screenshots/${image##*/}")" ] ||
    fail "the screenshot ${image##*/} is not a PNG in packaging/screenshots/"
  grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metainfo does not name the release $version"
  ;;

package)
  need_tool dpkg-deb dpkg
  need_tool dpkg-shlibdeps dpkg-dev
  pack
  [ "$(dpkg-deb -f "$deb" Package)" = quorvel ] || fail "the package is not named quorvel"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  wanted=(libc6 libstdc++6)
  [ "$QUORVEL_WINDOW" = 1 ] && wanted+=(libqt6widgets6 libqt6gui6 libqt6core6)
  for library in "${wanted[@]}"; do
    [[ ", $depends," == *", $library "* ]] || fail "the package's Depends ($depends) lacks $library"
  done
  dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/contents.txt"
  wanted=(./usr/bin/quorvel-cli ./usr/share/doc/quorvel/copyright ./usr/share/doc/quorvel/changelog.gz)
  [ "$QUORVEL_WINDOW" = 1 ] && wanted+=(./usr/bin/quorvel ./usr/share/icons/hicolor/48x48/apps/quorvel.png
                                         "${window_files[@]/#/./usr/}")
  [ "$QUORVEL_MANUAL" = 1 ] && wanted+=(./usr/share/man/man1/quorvel-cli.1.gz)
  [ "$QUORVEL_MANUAL" = 1 ] && [ "$QUORVEL_WINDOW" = 1 ] && wanted+=(./usr/share/man/man1/quorvel.1.gz)
  for file in "${wanted[@]}"; do
    grep -qxF "$file" "$work/contents.txt" || fail "the package does not hold $file"
  done
  dpkg-deb -x "$deb" "$work/unpacked"
  first=$("$work/unpacked/usr/bin/quorvel-cli" --version | head -n 1) || fail "the packed quorvel-cli does not run"
  [ "$first" = "quorvel-cli $version" ] || fail "the packed quorvel-cli --version says '$first'"
  # The maintainer is a real address, and the description a synopsis and a wrapped text.
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ && "$maintainer" != *localhost* ]] ||
    fail "the package's maintainer '$maintainer' is no real-looking address"
  dpkg-deb -f "$deb" Description > "$work/description.txt"
  [ "$(wc -l < "$work/description.txt")" -gt 2 ] || fail "the package's description has no wrapped long text"
  [ "$(awk 'length > 80' "$work/description.txt" | wc -l)" -eq 0 ] || fail "a line of the description is over 80 columns"
  ;;

lintian)
  need_tool lintian lintian
  need_tool dpkg-shlibdeps dpkg-dev
  pack
  # Every tag of severity error or warning is a failure; lintian's own remark about root is not.
  lintian --fail-on error,warning --no-tag-display-limit "$deb" > "$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings on the package"; }
  if grep -E '^[EW]: ' "$work/lintian.log" >&2; then fail "lintian reports errors or warnings on the package"; fi
  ;;

*)
  fail "unknown check '$check'"
  ;;
esac
echo "PASS: $check"
