#!/usr/bin/env bash
# Sets up (Debian packages when missing), builds and installs the package, then
# runs the example: a small multilevel model estimated from R.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh
lib=${ZEV_LIB:-$top/build-R}
mkdir -p "$lib"
R CMD INSTALL --preclean -l "$lib" .
ZEV_LIB="$lib" Rscript inst/scripts/example.R
