#!/usr/bin/env bash
# A whole key installation on this machine, against a local stand-in of the key
# service: starts the service with three demo keys (over-encrypted with our own
# ZorV2AESUtility), then keyfetch pointed at it, in a throw-away folder with a
# home and the three key folders. Nothing leaves 127.0.0.1, and every setting
# that names a host names the local service.
#
#   cmake --preset default && cmake --build --preset default -j "${JOBS:-$(nproc)}" --target keyfetch
#   bash scripts/demo.sh
#
# In keyfetch: the media id and the download code are filled in already; press
# OK, wait for the installation-code dialog, type any four characters (DEMO)
# and press OK. When "*** Installation terminée ***" shows, close the
# questionnaire window and quit keyfetch; this script then lists the keys and
# removes the throw-away folder (also on Ctrl+C).
# KEYFETCH_BUILD_DIR picks another build folder (default: build/default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
build=${KEYFETCH_BUILD_DIR:-$root/build/default}
keyfetch=$build/app/keyfetch
tool=$build/app/ModulesExternes/ZorV2AESUtility
if [[ ! -x $keyfetch || ! -x $tool ]]; then
  echo "keyfetch is not built in $build. Build it first:" >&2
  echo "  cmake --preset default && cmake --build --preset default -j $jobs --target keyfetch" >&2
  exit 1
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
  echo "keyfetch is a desktop program: run this in a desktop session (no DISPLAY here)." >&2
  exit 1
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/keyfetch-demo-XXXXXX")
home=$demo/home
v1="$demo/Applications/Zorvanel Service/Clefs/"
v1b="$demo/Library/Preferences/Zorvanel/Clefs/"
v2="$home/Documents/ZORVANEL2/Clefs2/"
service=""
handover=""
started=""

# However the demo ends (keyfetch quit, Ctrl+C, the terminal closed): list
# what was installed, stop the service, remove the folder, which holds the
# demo CA's private key.
finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  for job in $handover $service; do
    kill "$job" 2>/dev/null || true
    wait "$job" 2>/dev/null || true
  done
  if [[ -n $started ]]; then
    echo
    echo "Installed keys:"
    for folder in "$v1" "$v1b" "$v2"; do
      echo "  ${folder#"$demo"/}"
      keys=$(find "$folder" -type f -printf '    %f  (%s bytes, mode %m)\n' 2>/dev/null || true)
      echo "${keys:-    (none)}"
    done
  fi
  rm -rf -- "$demo"
  echo "Removed the demo folder $demo."
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir -p "$v1" "$v1b" "$v2"

# The demo installation code (41 characters); the service answers it for any
# short code typed in the dialog.
code="DEMO-CODE-0000-1111-2222-3333-4444-5555-6"
mediaid=123456

echo "==> Starting the demo key service"
python3 "$root/tests/fakeservice/fake_key_service.py" --dir "$demo/service" \
  --demo "$tool" "$code" --mediaid "$mediaid" --parent $$ &
service=$!
for _ in $(seq 150); do
  [[ -s $demo/service/port ]] && break
  kill -0 "$service" 2>/dev/null || { echo "The demo key service did not start." >&2; exit 1; }
  sleep 0.1
done
[[ -s $demo/service/port ]] || { echo "The demo key service did not start within 15 s." >&2; exit 1; }
port=$(cat "$demo/service/port")
echo "    https://127.0.0.1:$port (demo CA $demo/service/ca.pem)"

export HOME=$home
# The questionnaire's web view checks certificates against the user's NSS
# store: the throw-away home trusts the demo service's CA, and nothing else.
mkdir -p "$home/.pki/nssdb"
certutil -d "sql:$home/.pki/nssdb" -N --empty-password
certutil -d "sql:$home/.pki/nssdb" -A -t "C,," -n "keyfetch demo CA" -i "$demo/service/ca.pem"
export KEYFETCH_CA_FILE=$demo/service/ca.pem
export KEYFETCH_DIRECTORY_HOST=127.0.0.1:$port
export KEYFETCH_SHORTCODE_HOST=127.0.0.1:$port
export KEYFETCH_WEBSITE_HOST=127.0.0.1:$port
export KEYFETCH_KEYDIR_V1=$v1
export KEYFETCH_KEYDIR_V1_SECONDARY=$v1b
export KEYFETCH_KEYDIR_V2=$v2
export XDG_RUNTIME_DIR=$demo/runtime
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
# Our messages only: no information dumps of Qt WebEngine, Chromium or the
# OpenGL drivers when the questionnaire view starts. The view draws without
# the GPU (a demo page needs none, and GPU start-up is where the noise comes
# from); warnings and errors still show.
export QT_LOGGING_RULES="*.debug=false;*.info=false${QT_LOGGING_RULES:+;$QT_LOGGING_RULES}"
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --log-level=2${QTWEBENGINE_CHROMIUM_FLAGS:+ $QTWEBENGINE_CHROMIUM_FLAGS}"
export LIBGL_DEBUG=quiet EGL_LOG_LEVEL=fatal
if [[ $(id -u) -eq 0 ]]; then
  # Chromium (the questionnaire view) refuses to start its sandbox as root.
  echo "    Running as root: the questionnaire view runs without its sandbox for this demo."
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

echo "==> Starting keyfetch (press OK, type DEMO in the code dialog, then quit keyfetch)"
started=1
# keyfetch runs in the foreground here. The link that fills in the media id
# and the download code reaches it as a link opened in a browser would: once
# keyfetch listens, a start with the link hands it over and ends.
(
  for _ in $(seq 300); do
    if [[ -S $XDG_RUNTIME_DIR/keyfetch/keyfetch.sock ]]; then
      exec "$keyfetch" "zorvanel:mediaid=$mediaid&otp=DEMO"
    fi
    sleep 0.05
  done
) &
handover=$!
"$keyfetch" || true
