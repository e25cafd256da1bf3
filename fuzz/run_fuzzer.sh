#!/bin/sh
# Runs one fuzz target: writes the seeds, replays the saved corpus, the
# project's checked-in corpus and the seeds, and fuzzes on for the given
# seconds. Inputs that reach new code are kept in <work>/corpus/<name>; a
# failing input is written to <work>/artifacts/<name>/ and fails the run.
#   run_fuzzer.sh <target> <seed generator> <name> <work directory> <seconds> <checked-in corpus>
set -eu
target="$1"; generator="$2"; name="$3"; work="$4"; seconds="$5"; checked_in="$6"
seeds="$work/seeds"
corpus="$work/corpus/$name"
artifacts="$work/artifacts/$name"
rm -rf "$seeds"
"$generator" "$seeds"
mkdir -p "$corpus" "$artifacts"
exec "$target" -max_total_time="$seconds" -max_len=131072 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$checked_in/$name" "$seeds/$name"
