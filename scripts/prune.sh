#!/usr/bin/env bash
# Frees what a finished build keeps only for its next build: object files,
# static libraries and precompiled headers. Its programs, tests and fixtures
# stay, so ctest still runs there; the next build starts from nothing.
# Usage: scripts/prune.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: prune.sh BUILD_DIR}
before=$(du -sm "$build" | cut -f1)
find "$build" -type f \( -name '*.o' -o -name '*.a' -o -name '*.gch' -o -name '*.pch' \) -delete
echo "pruned $build: $before MB -> $(du -sm "$build" | cut -f1) MB" >&2
