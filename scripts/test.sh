#!/usr/bin/env bash
# One command from a fresh machine to a passing test suite: install what is missing, build, run CTest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
cd "$top/build"
ctest --output-on-failure --timeout 600 -j "$(nproc)"
