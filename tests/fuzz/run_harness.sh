#!/bin/sh
# Runs one fuzz harness from its seed corpus for a number of seconds:
#   run_harness.sh HARNESS SEED_CORPUS SCRATCH_CORPUS SECONDS
# New inputs go to SCRATCH_CORPUS (emptied first), the seeds are only read. A crash, a leak, a
# time-out of one input (10 s) or a failed property ends the run with libFuzzer's report and a
# status other than 0; the input is saved beside the scratch corpus.
set -eu
harness=$1 seeds=$2 scratch=$3 seconds=$4
rm -rf "$scratch"
mkdir -p "$scratch"
exec "$harness" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$(dirname "$scratch")/$(basename "$harness")-" "$scratch" "$seeds"
