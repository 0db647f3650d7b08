#!/usr/bin/env bash
# tools/mutants.sh's faults still put in: each fault's edit applied to a
# scratch copy of the tree and its file compiled, no test run (the whole run
# is slow and by hand). A fault whose text has gone from its file, or whose
# edit no longer compiles, fails here, by name.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exec "$root/tools/mutants.sh" --check
