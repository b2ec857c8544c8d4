#!/usr/bin/env bash
# One command from a fresh machine to a running app: install what is missing, build, start.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/build/bin/quorvel" "$@"
