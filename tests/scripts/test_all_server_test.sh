#!/usr/bin/env bash
# scripts/test-all and its throwaway PostgreSQL server: a server that cannot start fails the whole
# run (it is never skipped), and one that started is stopped at the end. The suites are stand-ins
# that pass (cmake, ctest and node on PATH, a dummy app), so the server alone decides the outcome.
#
#   test_all_server_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: test_all_server_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in commands: each passing suite reports one passed test.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
printf '#!/bin/sh\necho "$KESTOVA_TEST_CONTAINER" >>"%s/ctest-runs"\necho "100%% tests passed, 0 tests failed out of 1"\n' \
  "$work" >"$work/bin/ctest"
printf '#!/bin/sh\necho "e2e: 1 passed, 0 failed, 0 skipped"\n' >"$work/bin/node"
chmod +x "$work/bin/"*

# One case per server: it starts, or it does not.
failed=0
for server in starts fails; do
  tree="$work/tree-$server"
  mkdir -p "$tree/scripts" "$tree/build" "$tree/tests/e2e/node_modules"
  cp "$source_dir/scripts/test-all" "$tree/scripts/"
  printf '#!/bin/sh\nexit 0\n' >"$tree/build/kestova"
  chmod +x "$tree/build/kestova"
  if [ "$server" = starts ]; then
    cat >"$tree/scripts/test-postgres" <<STUB
#!/bin/sh
case \$1 in
  start) echo /tmp/kestova-pg.stub; echo KESTOVA_TEST_PG_HOST=/tmp/kestova-pg.stub/socket ;;
  stop) echo "\$2" >>"$work/stopped" ;;
esac
STUB
  else
    printf '#!/bin/sh\necho "test-postgres: no PostgreSQL server" >&2\nexit 1\n' \
      >"$tree/scripts/test-postgres"
  fi
  chmod +x "$tree/scripts/"*
  rm -f "$work/stopped" "$work/ctest-runs"
  output=$(cd "$tree" && PATH="$work/bin:$PATH" KESTOVA_JOBS=1 scripts/test-all 2>&1)
  status=$?
  check() {  # description condition...
    local what=$1
    shift
    if ! "$@"; then
      printf 'server %s: %s\n--- its output\n%s\n' "$server" "$what" "$output" >&2
      failed=1
    fi
  }
  if [ "$server" = starts ]; then
    check "the run passes (status $status)" test "$status" -eq 0
    check "the server container's suites run" grep -qx server "$work/ctest-runs"
    check "the server is stopped at the end" grep -qx /tmp/kestova-pg.stub "$work/stopped"
  else
    check "the run fails (status $status)" test "$status" -ne 0
    check "the summary counts the server as a failure" \
      grep -q "PostgreSQL test server: 0 passed, 1 failed" <<<"$output"
    check "the reason is printed" grep -q "the PostgreSQL test server did not start" <<<"$output"
    check "the last line counts the failure" grep -qE "^[0-9]+ passed, [1-9][0-9]* failed$" \
      <<<"$(tail -1 <<<"$output")"
  fi
done
exit "$failed"
