#!/usr/bin/env bash
# A whole key installation on this machine, against a local stand-in of the key
# service: starts the service with three demo keys (over-encrypted with our own
# ZorV2AESUtility), then keyfetch pointed at it, in a throw-away home with the
# three key folders made. Nothing leaves 127.0.0.1.
#
#   cmake --preset default && cmake --build --preset default -j
#   bash scripts/demo.sh
#
# In keyfetch: the media id and the download code are filled in already; press
# OK, wait for the installation-code dialog, type any four characters (DEMO)
# and press OK. When "*** Installation terminée ***" shows, close the
# questionnaire window and quit keyfetch; this script then lists the keys.
# KEYFETCH_BUILD_DIR picks another build folder (default: build/default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEYFETCH_BUILD_DIR:-$root/build/default}
keyfetch=$build/app/keyfetch
tool=$build/app/ModulesExternes/ZorV2AESUtility
if [[ ! -x $keyfetch || ! -x $tool ]]; then
  echo "keyfetch is not built in $build. Build it first:" >&2
  echo "  cmake --preset default && cmake --build --preset default -j" >&2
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
mkdir -p "$v1" "$v1b" "$v2"

# The demo installation code (41 characters); the service answers it for any
# short code typed in the dialog.
code="DEMO-CODE-0000-1111-2222-3333-4444-5555-6"
mediaid=123456

python3 "$root/tests/fakeservice/fake_key_service.py" --dir "$demo/service" \
  --demo "$tool" "$code" --mediaid "$mediaid" --parent $$ &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 150); do
  [[ -s $demo/service/port ]] && break
  kill -0 "$service" 2>/dev/null || { echo "The demo key service did not start." >&2; exit 1; }
  sleep 0.1
done
port=$(cat "$demo/service/port")
echo "Demo key service on https://127.0.0.1:$port (test CA $demo/service/ca.pem)"

export HOME=$home
# The questionnaire's web view checks certificates against the user's NSS
# store: the throw-away home trusts the demo service's CA, and nothing else.
mkdir -p "$home/.pki/nssdb"
certutil -d "sql:$home/.pki/nssdb" -N --empty-password
certutil -d "sql:$home/.pki/nssdb" -A -t "C,," -n "keyfetch demo CA" -i "$demo/service/ca.pem"
export KEYFETCH_CA_FILE=$demo/service/ca.pem
export KEYFETCH_DIRECTORY_HOST=127.0.0.1:$port
export KEYFETCH_SHORTCODE_HOST=127.0.0.1:$port
export KEYFETCH_KEYDIR_V1=$v1
export KEYFETCH_KEYDIR_V1_SECONDARY=$v1b
export KEYFETCH_KEYDIR_V2=$v2
export XDG_RUNTIME_DIR=$demo/runtime
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
if [[ $(id -u) -eq 0 ]]; then
  # Chromium (the questionnaire view) refuses to start its sandbox as root.
  echo "Running as root: the questionnaire view runs without its sandbox for this demo."
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

"$keyfetch" "zorvanel:mediaid=$mediaid&otp=DEMO" || true

echo
echo "Installed keys (throw-away home $home):"
for folder in "$v1" "$v1b" "$v2"; do
  echo "  $folder"
  find "$folder" -type f -printf '    %f  (%s bytes, mode %m)\n'
done
