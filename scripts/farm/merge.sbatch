#!/usr/bin/env bash
#SBATCH --job-name=hev-merge
#SBATCH --output=hev-merge-%j.log
# The job after a tile or pass array: merges $HEV_OUT/piece-*.exr into $HEV_OUT/$HEV_NAME.exr
# (and its PNG preview). Environment as for render.sbatch, plus HEV_NAME (default: merged).
set -euo pipefail
: "${HEV_OUT:?}" "${HEV_COUNT:?}"
hev=${HEV:-hev}
pieces=()
for ((i = 0; i < HEV_COUNT; i++)); do pieces+=("$HEV_OUT/piece-$i.exr"); done
exec "$hev" merge "$HEV_OUT/${HEV_NAME:-merged}.exr" "${pieces[@]}"
