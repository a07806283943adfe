#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exit code 0 only when all passed.
#   scripts/test.sh              build/ (release with debug info)
#   scripts/test.sh --sanitize   build-sanitize/ (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

preset=default
dir=build
case "${1:-}" in
  "") ;;
  --sanitize) preset=sanitize; dir=build-sanitize ;;
  *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
esac

started=$SECONDS
bash scripts/deps.sh
packages=$((SECONDS - started))
if [[ ! -f $dir/CMakeCache.txt ]]; then
  cmake --preset "$preset"
fi
cmake --build "$dir" --parallel "$(nproc)"
built=$((SECONDS - started - packages))

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$dir"
status=0
ctest --output-on-failure --timeout 600 -j "$(nproc)" --output-log ctest-output.log || status=$?
# LeakSanitizer's own tracer can crash at exit while threads of Qt's pools end ("Tracer caught
# signal 11 ... LeakSanitizer has encountered a fatal error"): a fault of the checker, not a
# finding. When every failed test failed that way and the log holds no finding of a sanitizer,
# those tests run once more, and their second run decides.
if [[ $status -ne 0 && $preset == sanitize && -f Testing/Temporary/LastTestsFailed.log ]]; then
  failed=$(grep -c . Testing/Temporary/LastTestsFailed.log || true)
  crashes=$(grep -c 'LeakSanitizer has encountered a fatal error' ctest-output.log || true)
  if [[ $failed -gt 0 && $crashes -eq $failed ]] &&
    ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:' ctest-output.log
  then
    echo "LeakSanitizer's tracer crashed in $failed test(s), with no finding; running them again:"
    cat Testing/Temporary/LastTestsFailed.log
    status=0
    ctest --output-on-failure --timeout 600 --rerun-failed || status=$?
  fi
fi
echo "timing: packages ${packages} s, configure and build ${built} s," \
  "tests $((SECONDS - started - packages - built)) s"
exit "$status"
