#!/usr/bin/env bash
# Runs the built suite on its sample site.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Wendrake is built in build/bin. The administrator's command line:"
build/bin/ntctl --help
