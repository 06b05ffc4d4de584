#!/usr/bin/env bash
# Remakes the checked-in seed corpus (fuzz/corpus/) and the fuzz signer's
# certificate (fuzz/data/fuzzsigner.pem) with a fresh signer key that is
# thrown away afterwards. Needs the fuzz preset's build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-4}" --target fuzz_make_corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:1024 -nodes -keyout "$work/signer.key" -out fuzz/data/fuzzsigner.pem \
  -subj /CN=fuzzsigner -days 36500 2>/dev/null
rm -rf fuzz/corpus
mkdir -p fuzz/corpus
build/fuzz/fuzz/fuzz_make_corpus fuzz/corpus "$work/signer.key"
