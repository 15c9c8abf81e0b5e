#!/usr/bin/env bash
# check_page.sh <demo folder>: opens the folder's index.html in headless Chromium and fails
# unless every <audio> player has loaded its file's duration (finite, above 0), every <img>
# has decoded (naturalWidth above 0), and nothing failed to load or was reported as an error
# (window errors, console.error, rejected promises). The page is read from a copy with a
# checking script first in its head and a <base> pointing at the folder, so the folder
# itself is left as it is. QN_CHROMIUM names the browser if it is not found.
set -euo pipefail
folder=$(cd "$1" && pwd)
page=$folder/index.html
[ -f "$page" ] || { echo "FAIL no index.html in $folder"; exit 1; }

browser=${QN_CHROMIUM:-}
if [ -z "$browser" ]; then
  for candidate in chromium-headless-shell /usr/lib/chromium/chromium-headless-shell; do
    if command -v "$candidate" >/dev/null; then browser=$(command -v "$candidate"); break; fi
  done
fi
if [ -z "$browser" ]; then
  echo "FAIL no headless Chromium to check the page with (apt-get install chromium-headless-shell)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The folder as a file URL: every byte but the plain ones percent-encoded.
url_of() {
  local path=$1 out="" c i
  local LC_ALL=C
  for ((i = 0; i < ${#path}; i++)); do
    c=${path:i:1}
    case $c in
      [A-Za-z0-9/._~-]) out+=$c ;;
      *) out+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  echo "file://$out"
}

{
  echo "<base href=\"$(url_of "$folder")/\">"
  cat <<'EOF'
<script>
(function () {
  var problems = [], reported = false;
  window.addEventListener('error', function (e) {
    var t = e.target;
    if (t && t !== window && t.tagName)
      problems.push('could not load ' + t.tagName.toLowerCase() + ' ' + (t.getAttribute('src') || ''));
    else
      problems.push('error: ' + (e.message || 'unknown') + (e.filename ? ' (' + e.filename + ':' + e.lineno + ')' : ''));
  }, true);
  window.addEventListener('unhandledrejection', function (e) {
    problems.push('unhandled rejection: ' + e.reason);
  });
  var consoleError = console.error;
  console.error = function () {
    problems.push('console.error: ' + Array.prototype.join.call(arguments, ' '));
    return consoleError.apply(console, arguments);
  };
  function report(why) {
    if (reported) return;
    reported = true;
    var lines = [], audios = document.querySelectorAll('audio'), images = document.querySelectorAll('img');
    audios.forEach(function (a) {
      var d = a.duration, ok = isFinite(d) && d > 0;
      lines.push((ok ? 'ok' : 'FAIL') + ' player ' + a.getAttribute('src') + ': duration ' + d +
                 (a.error ? ', media error ' + a.error.code : ''));
    });
    images.forEach(function (i) {
      var ok = i.complete && i.naturalWidth > 0;
      lines.push((ok ? 'ok' : 'FAIL') + ' image ' + i.getAttribute('src') + ': ' +
                 (ok ? i.naturalWidth + 'x' + i.naturalHeight : 'not decoded'));
    });
    if (!audios.length) lines.push('FAIL the page has no players');
    if (!images.length) lines.push('FAIL the page has no images');
    if (why) lines.push('FAIL ' + why);
    problems.forEach(function (p) { lines.push('FAIL ' + p); });
    var out = document.createElement('pre');
    out.id = 'qn-page-check';
    out.textContent = '\n' + lines.join('\n') + '\nchecked: ' + audios.length + ' players, ' +
                      images.length + ' images\n';
    document.body.appendChild(out);
  }
  document.addEventListener('DOMContentLoaded', function () {
    // The page's players load nothing before they are played; ask each for its metadata.
    var waits = Array.prototype.map.call(document.querySelectorAll('audio'), function (a) {
      return new Promise(function (done) {
        a.addEventListener('loadedmetadata', done);
        a.addEventListener('error', done);
        a.preload = 'metadata';
        a.load();
      });
    });
    Array.prototype.forEach.call(document.querySelectorAll('img'), function (i) {
      waits.push(i.decode().catch(function () {}));
    });
    Promise.all(waits).then(function () { report(''); });
    // In the browser's virtual time: a file that neither loads nor fails still gets a report.
    setTimeout(function () { report('some files neither loaded nor failed'); }, 20000);
  });
})();
</script>
EOF
} >"$work/inject.html"

# The copy: the lines above right after the <head> tag.
if ! awk -v extra="$work/inject.html" '
    !done && match($0, /<head[^>]*>/) {
      print substr($0, 1, RSTART + RLENGTH - 1)
      while ((getline line < extra) > 0) print line
      rest = substr($0, RSTART + RLENGTH)
      if (rest != "") print rest
      done = 1
      next
    }
    { print }
    END { if (!done) exit 3 }' "$page" >"$work/check.html"; then
  echo "FAIL $page has no <head>"
  exit 1
fi

flags=(--disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --user-data-dir="$work/profile" --virtual-time-budget=30000 --dump-dom)
# The sandbox cannot start as root; anyone else keeps it.
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
status=0
timeout 300 "$browser" "${flags[@]}" "$(url_of "$work/check.html")" >"$work/dom.html" 2>"$work/browser.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL the browser ended with status $status:"
  tail -20 "$work/browser.log"
  exit 1
fi

result=$(sed -n '/<pre id="qn-page-check">/,/<\/pre>/p' "$work/dom.html" | sed -e 's/<[^>]*>//g' -e '/^$/d')
if [ -z "$result" ]; then
  echo "FAIL the page gave no report (its loading did not finish in the browser)"
  exit 1
fi
if grep -q '^FAIL' <<<"$result"; then
  grep -v '^ok ' <<<"$result"
  echo "FAIL $page"
  exit 1
fi
echo "ok $page: $(tail -1 <<<"$result" | sed 's/^checked: //'), each loaded, no errors"
