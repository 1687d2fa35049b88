#!/usr/bin/env bash
# make bench: build first, then run the comparison.
set -euo pipefail
cd "$(dirname "$0")"
exec python3 run.py "$@"
