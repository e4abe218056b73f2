#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, where they are missing.
set -euo pipefail
PKGS=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libinih-dev libsndfile1-dev libsamplerate0-dev libcli11-dev nlohmann-json3-dev clang-format
      clang libclang-rt-dev)
PKGS+=(libjack-jackd2-dev jackd2) # the card live on a JACK server; the tests run jackd -d dummy
PKGS+=(libcairo2-dev libfontconfig-dev fonts-dejavu-core libcpp-httplib-dev) # dialog text and pictures; qvtool show and serve
PKGS+=(chromium curl) # the web page's tests in a real browser, driven from Node.js; the installed page fetched
command -v npm >/dev/null || PKGS+=(nodejs npm)
PKGS+=(clang-tidy gcovr) # CI's checks: clang-tidy on changed files, the coverage report
# scripts/bench.sh: the programs it compares with and the one that runs them side by side.
[[ ${1:-} == --bench ]] && PKGS+=(sox ecasound python3 time)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# puppeteer-core for the browser tests, as the lockfile pins it (it downloads no browser).
if [[ ! -d "$(dirname "$0")/../tests/browser/node_modules/puppeteer-core" ]]; then
  (cd "$(dirname "$0")/../tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
