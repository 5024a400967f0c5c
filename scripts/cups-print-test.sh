#!/usr/bin/env bash
# cups-print-test.sh [BUILD_DIR]: prints two pages of the handbook to the
# system's print service for real, once through the viewer's print path
# (QPrinter, in the shell test program) and once through
# `tvl print --printer`, and checks that each job arrives as a valid PDF of
# two pages.
#
# It starts a private CUPS scheduler (Debian's cups-daemon) in a temporary
# directory: listening only on a local socket there, no network, no browsing,
# with two raw queues whose device is a file (a four-line backend of its own). Clients find it through
# CUPS_SERVER. Where the scheduler cannot start (not installed, no rights in
# a container) the test is skipped with a message and exits 0.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tvl="$build/tools/tvl"
shell_test="$build/shell/tests/test_shell"
handbook="$build/samples/handbook.tvl"
skip() { echo "cups-print-test: SKIPPED: $*"; exit 0; }

command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] || skip "cupsd is not installed (Debian package cups-daemon)"
command -v lpadmin >/dev/null 2>&1 || [ -x /usr/sbin/lpadmin ] || skip "lpadmin is not installed (cups-client)"
[ -x /usr/bin/lp ] || skip "lp is not installed (cups-client)"
command -v qpdf >/dev/null 2>&1 || skip "qpdf is not installed"
for f in "$tvl" "$handbook"; do [ -e "$f" ] || { echo "cups-print-test: missing $f (build tvl and samples first)"; exit 1; }; done
PATH=$PATH:/usr/sbin

tmp=$(mktemp -d /tmp/tvl-cups.XXXXXX)
chmod 755 "$tmp"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [ -n "${TVL_CUPS_KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp"/{etc,spool/tmp,cache,state,log,run,out,bin/backend}
chmod 777 "$tmp/out" "$tmp/spool/tmp"
# The scheduler's programs are the system's, plus one backend of our own
# that writes a job to the file its device names: a raw queue on the
# built-in file: device gets no program to copy the document at all.
for d in filter daemon cgi-bin notifier monitor; do
  [ -e "/usr/lib/cups/$d" ] && ln -s "/usr/lib/cups/$d" "$tmp/bin/$d"
done
cat >"$tmp/bin/backend/tvlfile" <<'BACKEND'
#!/bin/sh
# tvlfile:/PATH writes the job's document to PATH.
[ $# -eq 0 ] && { echo 'direct tvlfile "Unknown" "A file"'; exit 0; }
out=${DEVICE_URI#tvlfile:}
if [ $# -ge 6 ]; then cat -- "$6" >"$out"; else cat >"$out"; fi
BACKEND
chmod 755 "$tmp/bin/backend/tvlfile"
user=$(id -un); group=$(id -gn)
cat >"$tmp/etc/cupsd.conf" <<CONF
Listen $tmp/run/cups.sock
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$tmp/etc/cups-files.conf" <<CONF
ServerRoot $tmp/etc
RequestRoot $tmp/spool
CacheDir $tmp/cache
StateDir $tmp/state
TempDir $tmp/spool/tmp
ErrorLog $tmp/log/error_log
AccessLog $tmp/log/access_log
PageLog $tmp/log/page_log
ServerBin $tmp/bin
DataDir /usr/share/cups
CONF
if [ "$(id -u)" != 0 ]; then
  printf 'User %s\nGroup %s\nSystemGroup %s\n' "$user" "$group" "$group" >>"$tmp/etc/cups-files.conf"
else
  echo "SystemGroup root" >>"$tmp/etc/cups-files.conf"
fi
cupsd -f -c "$tmp/etc/cupsd.conf" -s "$tmp/etc/cups-files.conf" >"$tmp/log/cupsd.out" 2>&1 &
pid=$!
export CUPS_SERVER="$tmp/run/cups.sock"
for _ in $(seq 50); do
  [ -S "$CUPS_SERVER" ] && lpstat -r >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
lpstat -r >/dev/null 2>&1 || skip "the CUPS scheduler did not start: $(cat "$tmp/log/cupsd.out" "$tmp/log/error_log" 2>/dev/null | tail -3)"

for q in tvlview tvltool; do
  # Raw queues: the job's document reaches the file as it was sent.
  lpadmin -p "$q" -E -v "tvlfile:$tmp/out/$q.pdf" >/dev/null 2>&1 ||
    skip "the scheduler refused a file queue: $(tail -2 "$tmp/log/error_log" 2>/dev/null)"
done

# Waits for the queue's job to finish and checks the document it wrote.
check() {
  local q=$1 out="$tmp/out/$1.pdf"
  for _ in $(seq 100); do
    [ -z "$(lpstat -o "$q" 2>/dev/null)" ] && [ -s "$out" ] && break
    sleep 0.1
  done
  [ -s "$out" ] || { echo "cups-print-test: FAILED: no job arrived at $q"; tail -5 "$tmp/log/error_log" 2>/dev/null; exit 1; }
  qpdf --check "$out" >/dev/null || { echo "cups-print-test: FAILED: $q's job is not a valid PDF"; exit 1; }
  local pages
  pages=$(qpdf --show-npages "$out")
  [ "$pages" = 2 ] || { echo "cups-print-test: FAILED: $q's job has $pages pages, not 2"; exit 1; }
  echo "cups-print-test: $q: a valid PDF of 2 pages ($(stat -c %s "$out") bytes)"
}

if [ -x "$shell_test" ]; then
  QT_QPA_PLATFORM=offscreen TVL_CUPS_QUEUE=tvlview TVL_CUPS_DOCUMENT="$handbook" \
    "$shell_test" --gtest_filter=PrintTest.SystemPrinterThroughTheViewersPrintPath 2>&1 | grep -E "^\[ +(OK|FAILED|SKIPPED) +\]|Failure" || true
  check tvlview
else
  echo "cups-print-test: no shell test program ($shell_test): the viewer's path is not tested"
fi

"$tvl" print "$handbook" --pages 2-3 --mode grey --printer tvltool
check tvltool
echo "cups-print-test: passed"
