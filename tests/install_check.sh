#!/usr/bin/env bash
# Installs the program as a user would and runs the installed binary, from
# another directory, on a small tree whose figures are known.
#   install_check.sh prefix BUILD_DIR   cmake --install into a temporary prefix
#   install_check.sh deb PACKAGE.deb    dpkg -i as root (removed again after),
#                                       otherwise the package unpacked
set -euo pipefail
mode=$1
what=$2
work=$(mktemp -d)
installed_package=0
cleanup() {
  if [ "$installed_package" -eq 1 ]; then dpkg -r plenzor >/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The installed files themselves are checked, at the paths the install
# gives them: never what PATH finds first (an older install in /usr/local,
# say).
case $mode in
  prefix)
    "${CMAKE:-cmake}" --install "$what" --prefix "$work/prefix" >/dev/null
    root=$work/prefix
    ;;
  deb)
    if [ "$(id -u)" -eq 0 ]; then
      dpkg -i "$what" >/dev/null
      installed_package=1
      root=/usr
      dpkg -L plenzor >"$work/files"
      for file in bin/plenzor share/man/man1/plenzor.1.gz \
                  share/doc/plenzor/copyright; do
        grep -qx "/usr/$file" "$work/files" ||
          { echo "the package installed no /usr/$file" >&2; exit 1; }
      done
    else
      dpkg-deb -x "$what" "$work/root"
      root=$work/root/usr
    fi
    [ -s "$root/share/doc/plenzor/copyright" ] ||
      { echo "no copyright file in $root/share/doc/plenzor" >&2; exit 1; }
    ;;
  *)
    echo "usage: $0 prefix BUILD_DIR | deb PACKAGE.deb" >&2
    exit 2
    ;;
esac
bin=$root/bin/plenzor
# Gzipped where the build found gzip (always in the package).
man=$root/share/man/man1/plenzor.1.gz
if [ "$mode" = prefix ] && [ ! -e "$man" ]; then
  man=$root/share/man/man1/plenzor.1
fi

[ -x "$bin" ] || { echo "no program at $bin" >&2; exit 1; }
[ -s "$man" ] || { echo "no manual page at $man" >&2; exit 1; }
case $man in
  *.gz) page=$(gzip -dc "$man") ;;
  *) page=$(cat "$man") ;;
esac
grep -q '^\.SH EXIT STATUS' <<<"$page" || { echo "$man has no EXIT STATUS section" >&2; exit 1; }

mkdir -p "$work/tree/a/deep" "$work/tree/b" "$work/elsewhere"
printf '12345' >"$work/tree/top"
head -c 3000 /dev/zero >"$work/tree/a/deep/f"
head -c 10 /dev/zero >"$work/tree/b/g"

cd "$work/elsewhere"
status=0
PLENZOR_VOLUMES="SYS=$work/tree" "$bin" F: /o:usage.txt /s >"$work/console" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "the installed program ended with status $status:" >&2
  cat "$work/console" >&2
  exit 1
fi
report=$work/elsewhere/USAGE.TXT
[ -f "$report" ] || { echo "no report at $report" >&2; exit 1; }
for line in "Root Directory                    1            5" \
            "a                                 1        3,000" \
            "b                                 1           10" \
            "Files: 3  File Size: 3,015  Disk Space: "; do
  tr -d '\r' <"$report" | grep -qF "$line" || {
    echo "the report lacks \"$line\":" >&2
    cat "$report" >&2
    exit 1
  }
done
echo "installed ($mode): $bin ran and reported 3 files, 3,015 bytes"
