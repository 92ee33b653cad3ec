#!/usr/bin/env bash
#SBATCH --job-name=hev-merge
#SBATCH --output=hev-merge-%j.log
# The job after a tile or pass array: merges $HEV_OUT/piece-*.exr into $HEV_OUT/$HEV_NAME.exr
# (and its PNG preview); after an annual array, $HEV_OUT/piece-*.hevannual into
# $HEV_OUT/$HEV_NAME.npy with the metrics in $HEV_NAME.json. Environment as for
# render.sbatch, plus HEV_NAME (default: merged).
set -euo pipefail
: "${HEV_OUT:?}" "${HEV_COUNT:?}"
hev=${HEV:-hev}
name=${HEV_NAME:-merged}
pieces=()
if [ "${HEV_SPLIT:-}" = annual ]; then
  for ((i = 0; i < HEV_COUNT; i++)); do pieces+=("$HEV_OUT/piece-$i.hevannual"); done
  "$hev" annual --merge "${pieces[@]}" -o "$HEV_OUT/$name.npy" --json > "$HEV_OUT/$name.json.part"
  exec mv "$HEV_OUT/$name.json.part" "$HEV_OUT/$name.json"
fi
for ((i = 0; i < HEV_COUNT; i++)); do pieces+=("$HEV_OUT/piece-$i.exr"); done
exec "$hev" merge "$HEV_OUT/${HEV_NAME:-merged}.exr" "${pieces[@]}"
