# shellcheck shell=bash
# How a test step (tools/test-steps/*.sh) and the scripts it calls tell how they ended.
# Sourced by them; test.sh reads the result.
#   exit 0    every check ran and held; no line begins with "SKIP ".
#   exit 77   nothing failed, but at least one check did not run (a tool, a compiler or a
#             server that could not be had): each such check is named on a line
#             "SKIP <step>: <why>". test.sh counts the step as skipped, and as failed
#             when CI=true.
#   other     a check failed ("FAIL <step>: <what>" lines say which).
# A retry is allowed only for something that failed to start (a server, Wine), never for
# a check of what was played, and every retry is said on a line of the output.
STEP_SKIPPED=77

# step_exit STATUS SKIPPED: ends the script: a failure when STATUS is not 0, else a skip
# when SKIPPED is not 0, else a pass.
step_exit() {
  if [ "$1" -ne 0 ]; then exit 1; fi
  if [ "$2" -ne 0 ]; then exit $STEP_SKIPPED; fi
  exit 0
}
