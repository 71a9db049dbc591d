#!/usr/bin/env bash
# Runs the whole test suite several times (TARVO_STRESS_RUNS, 3 by default) while every core
# is kept busy twice over, as on a CI machine in the middle of parallel builds, and lists
# every test that failed in any run. A test that fails here fails by timing: it waits for a
# fixed time, or asserts how fast something happens. Exit status 0 only when every run passed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh stress-ng
scripts/setup.sh
cmake --build build -j"$(nproc)"

cores=$(nproc)
load=$((2 * cores))
runs=${TARVO_STRESS_RUNS:-3}
stress-ng --cpu "$load" --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT

failed=0
start=$(date +%s)
for run in $(seq 1 "$runs"); do
  log="build/stress-run-$run.log"
  echo "run $run of $runs, with $load busy workers on $cores cores"
  if (cd build && ctest -j"$cores" --output-on-failure) >"$log" 2>&1; then
    echo "  passed ($(grep -E '^Total Test time' "$log" | sed 's/.*= *//'))"
  else
    failed=1
    echo "  FAILED; the log is $log"
    sed -n '/The following tests FAILED:/,/^Errors while running/p' "$log" | sed 's/^/  /'
  fi
done
echo "$runs runs in $(($(date +%s) - start)) s: $([ "$failed" = 0 ] && echo clean || echo 'with failures')"
exit "$failed"
