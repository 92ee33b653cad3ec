#!/usr/bin/env bash
#SBATCH --job-name=hev-render
#SBATCH --output=hev-render-%A_%a.log
# One task of a Slurm job array: renders piece (or frame) $SLURM_ARRAY_TASK_ID of a scene.
# Set by scripts/farm/submit through the environment:
#   HEV_SCENE  the scene file            HEV_OUT    the output folder
#   HEV_SPLIT  tiles, passes, frames or annual   HEV_COUNT  how many pieces or frames
#   HEV        the hev program (default: hev on PATH)
#   HEV_MODULE the light module (read by hev itself; default: the one installed beside hev)
#   HEV_RENDER_ARGS  further options of hev render (e.g. "--spp 64"), or of hev annual
# Threads: SLURM_CPUS_PER_TASK (sbatch --cpus-per-task), else all the node gives the task.
set -euo pipefail
: "${HEV_SCENE:?}" "${HEV_OUT:?}" "${HEV_SPLIT:?}" "${HEV_COUNT:?}" "${SLURM_ARRAY_TASK_ID:?}"
hev=${HEV:-hev}
i=$SLURM_ARRAY_TASK_ID
threads=()
if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then threads=(--threads "$SLURM_CPUS_PER_TASK"); fi
read -r -a extra <<< "${HEV_RENDER_ARGS:-}"
case "$HEV_SPLIT" in
  tiles)  piece=(--tile "$i/$HEV_COUNT");  out="$HEV_OUT/piece-$i.exr" ;;
  passes) piece=(--pass "$i/$HEV_COUNT");  out="$HEV_OUT/piece-$i.exr" ;;
  frames) piece=(--frame "$i");            out="$HEV_OUT/frame-$i.exr" ;;
  annual)
    exec "$hev" annual "$HEV_SCENE" --piece "$((i + 1))/$HEV_COUNT" "${threads[@]}" "${extra[@]}" \
      -o "$HEV_OUT/piece-$i.hevannual" ;;
  *) echo "render.sbatch: HEV_SPLIT must be tiles, passes, frames or annual, not $HEV_SPLIT" >&2; exit 2 ;;
esac
exec "$hev" render "$HEV_SCENE" "${piece[@]}" "${threads[@]}" "${extra[@]}" --quiet -o "$out"
