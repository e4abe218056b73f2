#!/bin/sh
# The web page's tests in headless Chromium: puppeteer-core as the lockfile pins it, then node's
# test runner.
set -e
cd "$(dirname "$0")"
[ -d node_modules/puppeteer-core ] || npm ci --no-audit --no-fund --loglevel=error
exec node --test --test-reporter=tap "$@"
