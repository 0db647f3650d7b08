#!/usr/bin/env bash
# Puts in, one at a time, each fault the suite once let pass, in a scratch
# copy of the committed tree (git archive HEAD), rebuilds what the tests need,
# runs the tests that should catch it and prints a table. The tests are run
# once unchanged first: a test that fails anyway proves nothing. Slow (some
# minutes: the job tests run whole jobs), so not part of CI; --check is.
#
# Usage: tools/mutants.sh [--check] [NAME...]   (default: every fault; names below)
#   --check  only puts each fault in and compiles its file, no test run: a
#            table whose edits no longer apply or compile fails here (a CI
#            stage of seconds)
# The scratch copy goes to $MUTANTS_PREFIX.XXXXXX (default build-mutants in
# the checkout; not under /tmp, which the simulator's tests do not see).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# the machine is shared: at most 8 compile jobs unless told otherwise
jobs=${MUTANTS_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}

# NAME | FILE | what the fault is | build targets | ctest regex | GTEST_FILTER
faults=(
  "count-check|job/pipeline.cpp|the job's count = size check removed|app_monitor_sim_test|^app_monitor_sim_test\$|MonitorTest.EveryFailureIsToldAndNoneEndsAsAWrite"
  "pipe-size|job/job.cpp|F_SETPIPE_SZ on the log removed|app_drain_sim_test|^app_drain_sim_test\$|*"
  "signature|app/update.cpp|Signature_Verify's answer ignored by the update|app_update_keyed_sim_test|^app_update_keyed_sim_test\$|*"
  "tile-place|app/mainscreen.cpp|tile icons placed 8 px off (not centred on their slot)|app_mainscreen_sim_test|^app_mainscreen_sim_test\$|*"
  "logo-place|app/mainscreen.cpp|logo placed without its height|app_mainscreen_sim_test|^app_mainscreen_sim_test\$|*"
  "swallow-count|board/swallow.cpp|swallow's count updated before the write|board_swallow_test|^board_swallow_test\$|*"
  "dir-fixed|job/job.cpp|the job's directory made by mkdir at a fixed name|job_job_sim_test|^job_job_sim_test\$|JobDir.*"
  "dir-mode|job/job.cpp|the job's directory opened to all (chmod 0755)|job_job_sim_test|^job_job_sim_test\$|JobDir.*"
  "offer-equal|app/update.cpp|the running version offered as an update (<=)|app_update_keyed_sim_test|^app_update_keyed_sim_test\$|UpdateKeyed.OfferedOnlyForAHigherNumber"
  "offer-text|app/update.cpp|versions compared as text (strcmp)|app_update_keyed_sim_test|^app_update_keyed_sim_test\$|UpdateKeyed.OfferedOnlyForAHigherNumber"
  "log-nofollow|job/job.cpp|the log opened through a link (no O_NOFOLLOW)|job_job_sim_test|^job_job_sim_test\$|JobOpenLog.*"
  "log-fifo|job/job.cpp|anything at the log's name taken for the pipe (no FIFO check)|job_job_sim_test|^job_job_sim_test\$|JobOpenLog.*"
  "length-32|job/job.cpp|wget's length kept in 32 bits|job_job_sim_test|^job_job_sim_test\$|JobLog.*"
  "length-32-parse|job/wgetlog.cpp|wget's length parsed into 32 bits|job_job_sim_test|^job_job_sim_test\$|JobLog.*"
  "short-read|job/verify.cpp|a short read of the card taken as a whole piece|job_verify_sim_test|^job_verify_sim_test\$|VerifyCard.ACardThatEndsEarlyCouldNotBeReadBack"
  "verify-slice|job/verify.cpp|the read-back's time slice ignored|job_verify_sim_test|^job_verify_sim_test\$|VerifyCard.AStepReadsOnlyItsSlice"
  "card-wipe-other|job/job.cpp|the failure path wipes whatever card is in the slot|devkit-installer e2e_verify_swap_sim_test|^e2e_verify_swap_sim_test\$|*"
  "card-after-readback|job/job.cpp|no card check after the read-back|devkit-installer e2e_verify_swap_sim_test|^e2e_verify_swap_sim_test\$|*"
  "inuse-root|job/cardcheck.cpp|the board's own root told as a card in use|job_cardcheck_test|^job_cardcheck_test\$|CardInUse.*"
  "judge-grows|job/cardcheck.cpp|a bigger block card taken as the same|job_cardcheck_test|^job_cardcheck_test\$|CardJudge.*"
  "swallow-3|job/pipeline.cpp|swallow's lost side files fail the install|job_verdict_test|^job_verdict_test\$|*"
  "no-ifrange|job/resume.cpp|range tries sent without If-Range|devkit-installer e2e_resume_sim_test|^e2e_resume_sim_test\$|Resume.AFileReplaced*"
  "restart-as-resume|job/resume.cpp|a try from byte 0 compares instead of a fresh stream|devkit-installer e2e_resume_sim_test|^e2e_resume_sim_test\$|Resume.AFileReplaced*"
  "judge-size|job/validator.cpp|a 206 of another size taken|job_validator_test|^job_validator_test\$|TryJudge.*"
  "judge-whole|job/validator.cpp|a 200 to a try from byte 0 taken as a changed file|job_validator_test|^job_validator_test\$|*"
  "fromblock-novalidator|job/validator.cpp|a try by block with no validator|job_validator_test|^job_validator_test\$|TryFromBlock.*"
  "sync-waited|job/pipeline.cpp|the pipeline ends with the global sync again|devkit-installer e2e_cardend_sync_sim_test|^e2e_cardend_sync_sim_test\$|*"
  "restart-digest|board/devkit-write.cpp|restart keeps the old stream's digest|devkit-write board_writer_test|^board_writer_test\$|Writer.RestartTakesAFreshStream"
  "writer-holes|board/devkit-write.cpp|bytes between a block map's ranges not checked|devkit-write board_writer_test|^board_writer_test\$|WriterMap.AStreamThatDiffersStopsIt"
  "writer-resume-head|board/devkit-write.cpp|the resume compares the stream, not the held first MiB|devkit-write board_writer_test|^board_writer_test\$|WriterResume.*"
  "writer-commit-order|board/devkit-write.cpp|the commit writes and syncs the first 4 KiB before the rest|devkit-write board_writer_sim_test|^board_writer_sim_test\$|WriterOnTheCard.TheCommitsFirstSectorReachesTheCardLast"
  "xzblocks-index-crc|board/xzblocks.cpp|xzblocks takes an index whose CRC32 does not match|xzblocks board_xzblocks_test|^board_xzblocks_test\$|Xzblocks.AnIndexThatDoesNotCheckOutIsRefused"
  "xzblocks-skip-32|board/xzblocks.cpp|the whole file's skip cut to 32 bits|xzblocks board_xzblocks_test|^board_xzblocks_test\$|Xzblocks.ASkipPastFourGiB"
  "verify-map-skip|job/verify.cpp|mapped read-back hashes from the buffer's start, not the range's offset|board_writer_sim_test|^board_writer_sim_test\$|WriterOnTheCard.MapsOfSmallBlocksOffAPageBoundary"
  "verify-head-skip|job/verify.cpp|held bytes laid over a mapped piece at its buffer's start|board_writer_sim_test|^board_writer_sim_test\$|WriterOnTheCard.MapsOfSmallBlocksOffAPageBoundary"
  "announcer-dir|board/announcer|a directory at /tmp/latest.txt left in place|xzindex|^board_scripts\$|*"
  "loop-stale|sim/lib/cardloop.py|a throttle taken off a loop another sandbox now holds|job_command|^sim_sandbox\$|*"
  "mapped-wait|job/verify.cpp|the read-back waits for the card without its time limit|job_faults_sim_test|^job_faults_sim_test\$|FaultJob.ACardThatNeverAnswersEndsTheReadBack"
  "lock-keep|job/job.cpp|the job's lock not handed to the pipeline|job_faults_sim_test|^job_faults_sim_test\$|FaultJob.APipelineLeftBehindKeepsTheNextInstallerOut"
  "fetch-fd|job/fetch.cpp|a fetch's file left open when absent or broken|job_faults_sim_test|^job_faults_sim_test\$|FaultJob.NoFetchLeavesItsFileOpen"
  "free-wipe|job/job.cpp|Job_Free of a stopping job skips the wipe|job_faults_sim_test|^job_faults_sim_test\$|FaultJob.FreedWhileStoppingTheCardIsStillWiped"
  "resume-boundary|job/resume.cpp|a resumed try starts one block early at a block's start|job_faults_sim_test|^job_faults_sim_test\$|FaultJob.AResumeAtABlocksStartFetchesThatBlock"
  "fetch-cap|job/fetch.cpp|the small fetches' cap refuses a file of its size|job_faults_test|^job_faults_test\$|FaultFetch.*"
  "fetch-trickle|job/fetch.cpp|the fetch deadline checked only while nothing came|job_faults_test|^job_faults_test\$|FaultFetch.*"
  "list-prefix|job/digestlist.cpp|a list's dir: matched as a prefix|job_listbinding_test|^job_listbinding_test\$|ListBinding.*"
  "serial-early|job/digestlist.cpp|a newer serial kept before the list names the image|job_listbinding_test|^job_listbinding_test\$|ListBinding.*"
  "never-either|job/digestlist.cpp|a line that may be either's refused for the archive's reading alone|job_listbinding_test|^job_listbinding_test\$|ListBinding.AListThatCanNeverMatchIsRefused"
  "never-size|job/digestlist.cpp|an image of unknown size taken as one that cannot be empty|job_listbinding_test|^job_listbinding_test\$|ListBinding.AListThatCanNeverMatchIsRefused"
  "card-offset|job/job.cpp|the card-size check ignores the 8 MiB offset|job_faults_sim_test|^job_faults_sim_test\$|FaultJob.TheCardMustHoldTheImagePastItsOffset"
  "xz-32|job/xzindex.cpp|the xz index's block image offsets truncated to 32 bits|job_faults_test|^job_faults_test\$|FaultXzBlocks.*"
  "xzindex-index-limit|board/xzindex.cpp|xzindex fetches a claimed index of gigabytes|xzindex board_faults_test|^board_faults_test\$|*"
  "validator-wait|job/validator.cpp|a HEAD past its deadline stopped by waiting for it in the step|job_retire_test|^job_retire_test\$|ValidatorStep.*"
  "index-wait|job/resume.cpp|the xz index read past its time stopped by waiting for it in the step|job_retire_test|^job_retire_test\$|ResumePoll.*"
  "leave-stopped|job/job.cpp|a left child stopped like a retired one|job_retire_test|^job_retire_test\$|JobLeave.*"
  "sync-stopped|job/job.cpp|the board's sync at a job's end retired and stopped|job_job_sim_test|^job_job_sim_test\$|JobFinish.*"
)

# Applies fault NAME to FILE in place; fails when its text is not there.
apply() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
name, path = sys.argv[1], sys.argv[2]
FAULTS = {
    "count-check": [(r"if \((count != writerCount \|\| \(totalBytes != 0 && count != totalBytes\))\)",
                     r"if (false && (\1))")],
    "pipe-size": [(r"fcntl\(fd, F_SETPIPE_SZ, PROGRESS_PIPE_BYTES\);", "(void)0;")],
    "signature": [(r"Signature_Verify\((UPDATE_PUBLIC_KEY, archive, signature, run->name)\) != 0",
                   r"(Signature_Verify(\1), 0) != 0")],
    "tile-place": [(r"int left = sx \+ \(48 - picture->width\) / 2;", "int left = sx;")],
    "logo-place": [(r"\(l\.header - logo->height - 16\) / 2", "(l.header - 16) / 2")],
    # the count taken from what was read, before the write
    "swallow-count": [(r"(\n\s*)(bool ok = Write_All\(1, p->buffer, size_t\(n\), &written\);"
                       r"(?:\n[^\n]*){2}?)\n\s*Pump_Note\(p, (p->buffer, )?written\);",
                       r"\1Pump_Note(p, \3size_t(n));\1\2")],
    "dir-fixed": [(r"!mkdtemp\(dir\)", '(Copy(dir, sizeof dir, "/tmp/devkit-job.000000"), mkdir(dir, 0700) != 0)')],
    "dir-mode": [(r"!mkdtemp\(dir\)", "(!mkdtemp(dir) || chmod(dir, 0755) != 0)")],
    "offer-equal": [(r"builtinVersion < installer->announcedVersion;", "builtinVersion <= installer->announcedVersion;")],
    "offer-text": [(r"return installer->builtinVersion < installer->announcedVersion;",
                    "return strcmp(BUILT_IN_VERSION, version) < 0;")],
    "log-nofollow": [(r"O_RDONLY \| O_NONBLOCK \| O_CLOEXEC \| O_NOFOLLOW\)", "O_RDONLY | O_NONBLOCK | O_CLOEXEC)")],
    "log-fifo": [(r" \|\| !S_ISFIFO\(st\.st_mode\)", "")],
    "length-32": [(r"WgetLog_Length\(line, &job->logLength\);",
                   "{ int64_t l = job->logLength; WgetLog_Length(line, &l); job->logLength = int32_t(l); }")],
    "length-32-parse": [(r"\? v : INT64_MAX;", "? int64_t(int32_t(v)) : INT64_MAX;")],
    "short-read": [(r"v->pieceGot < 0 \|\| uint64_t\(v->pieceGot\) < p\.skip \+ p\.length\)", "v->pieceGot < 0)")],
    "verify-slice": [(r"Budget budget = \{now, clock, clock\(\) \+ seconds\};", "Budget budget = {now, clock, clock() + 1e9};")],
    "card-wipe-other": [('if \\(seen == CARD_SAME\\) Card_MakeUnbootable\\(\\);', 'Card_MakeUnbootable();')],
    "card-after-readback": [('Card_Text\\(Card_Now\\(&job->card\\), CARD_AFTER_READBACK\\)', 'nullptr')],
    "inuse-root": [('if \\(strcmp\\(point, "/"\\) == 0\\) \\{', 'if (false) {')],
    "judge-grows": [('\\(grows && now->size > written->size\\)', '(now->size > written->size)')],
    "swallow-3": [('if \\(status\\[SWALLOW\\] > 0 && status\\[SWALLOW\\] != SWALLOW_SIDE_FILES_LOST\\)', 'if (status[SWALLOW] > 0)')],
    "no-ifrange": [('if \\(at\\.packed > 0\\) Validator_IfRange\\(job, ifRange, sizeof ifRange\\);', '(void)0;')],
    "restart-as-resume": [(r'(snprintf\(word, sizeof word, )"%s(\\n)", WRITER_RESTART_WORD\)', r'\1"%s 0\2", WRITER_RESUME_WORD)')],
    "judge-size": [('if \\(total != 0 && kept->size != 0 && total != kept->size\\) return TRY_ANSWER_START_OVER;', '(void)0;')],
    "judge-whole": [('if \\(!rangeAsked \\|\\| status == 0\\) return TRY_ANSWER_GOOD;', 'if (status == 0) return TRY_ANSWER_GOOD;')],
    "fromblock-novalidator": [('return validatorKnown && !startOver', 'return !startOver')],
    "sync-waited": [('" && date > %s/%s",', '" && date > %s/%s && sync",')],
    "restart-digest": [('(bool Stream_Restart\\([^\\n]*\\n(?:[^\\n]*\\n)*?)(\\s*if \\(EVP_DigestInit_ex\\(s->digest\\.ctx, EVP_sha256\\(\\), nullptr\\) != 1\\)\\n\\s*Fail\\(EXIT_IO, \\"SHA-256 failed\\"\\);\\n)', '\\1\\n')],
    "writer-holes": [('            Hole_Check\\(data, n, at\\);', '            (void)0;')],
    "writer-resume-head": [('memcpy\\(had, s->head \\+ at, inHead\\);', 'memcpy(had, s->chunk, inHead);')],
    "writer-commit-order": [('(    if \\(len > first\\) \\{\\n[^\\n]*\\n        Card_Sync\\(card\\);\\n    \\}\\n)(    if \\(first > 0\\) \\{\\n[^\\n]*\\n        Card_Sync\\(card\\);\\n    \\}\\n)', '\\2\\1')],
    "xzblocks-index-crc": [('    if \\(given != crc\\)', '    if (false && given != crc)')],
    "xzblocks-skip-32": [('out\\.skip = skip;', 'out.skip = uint32_t(skip);')],
    "verify-map-skip": [('EVP_DigestUpdate\\(v->ctx, data \\+ p\\.skip \\+ v->sliceDone, size_t\\(n\\)\\);', 'EVP_DigestUpdate(v->ctx, data + v->sliceDone, size_t(n));')],
    "verify-head-skip": [('memcpy\\(data \\+ p\\.skip, v->head\\.data\\(\\) \\+ p\\.at, size_t\\(n\\)\\);', 'memcpy(data, v->head.data() + p.at, size_t(n));')],
    "announcer-dir": [('\\{ mv -f -T "\\$work/latest" "\\$out" 2>/dev/null \\|\\| replace_directory; \\}', 'mv -f -T "$work/latest" "$out"')],
    "loop-stale": [('    return bound\\.removesuffix\\(" \\(deleted\\)"\\)\\.endswith\\("/" \\+ backing\\)', '    return True')],
    "mapped-wait": [('if \\(reopened >= 0 && now - v->waitSince < READ_LIMIT\\) return 1;', 'if (reopened >= 0) return 1;')],
    "lock-keep": [('keep, job->lockFd >= 0 \\? 2 : 1\\)', 'keep, 1)')],
    "fetch-fd": [('if \\(close\\(\\*file\\) != 0 && r == FETCH_OK\\) r = FETCH_BROKEN;', 'if (r == FETCH_OK && close(*file) != 0) r = FETCH_BROKEN;')],
    "free-wipe": [('bool wipe = job->phase == JOB_STOPPING &&', 'bool wipe = job->phase == JOB_FAILED &&')],
    "resume-boundary": [('xz->unpacked\\[i\\] > written\\) i--;', 'xz->unpacked[i] >= written) i--;')],
    "fetch-cap": [('if \\(\\*got \\+ uint64_t\\(n\\) > limit\\)', 'if (*got + uint64_t(n) >= limit)')],
    "fetch-trickle": [('if \\(!over && now >= deadline\\)', 'if (!over && *got == 0 && now >= deadline)')],
    "list-prefix": [('strcmp\\(binding\\.dir, place->serverPath\\) != 0', 'strncmp(binding.dir, place->serverPath, strlen(binding.dir)) != 0')],
    "serial-early": [('(\\n(\\s*)size_t length = 0;\\n(\\s*)char\\* text = File_ReadAll\\(listPath)', '\\n\\2if (Serial_Compare(binding.serial, kept) > 0) ListSerial_Store(place->serialPath, binding.serial);\\1')],
    "never-either": [('check->either \\? !\\(archive && image\\)', 'check->either ? !archive')],
    "never-size": [('bool image = imageSize != 0 && ', 'bool image = ')],
    "card-offset": [('job->totalBytes != 0 && card != 0 && job->totalBytes > card - std::min\\(card, CARD_OFFSET\\)', 'job->totalBytes != 0 && card != 0 && job->totalBytes > card')],
    "xz-32": [('blocks->unpacked\\[record\\] = unpackedAt;', 'blocks->unpacked[record] = uint32_t(unpackedAt);')],
    "xzindex-index-limit": [('if \\(indexBytes > MAX_INDEX_BYTES \\|\\| ', 'if (')],
    "validator-wait": [(r"Job_Retire\(job, &job->fetch, VALIDATOR_STOP_GRACE\);", "Process_Stop(&job->fetch, VALIDATOR_STOP_GRACE);")],
    "index-wait": [(r"Job_Retire\(job, &r->index, INDEX_STOP_GRACE\);\n(\s*)Index_None",
                    r"Process_Stop(&r->index, INDEX_STOP_GRACE);\n\1Index_None")],
    "leave-stopped": [(r"if \(process->pid > 0 && !Retired_Take\(job, process, 1\)\) Process_Release\(process\);",
                       "Job_Retire(job, process, 0.5);")],
    "sync-stopped": [(r'Process_Start\(&sync, "sync &", 0\) == 0\) Job_Leave\(job, &sync\);',
                      r'Process_Start(&sync, "sync &", 0) == 0) Job_Retire(job, &sync, 0.5);')],
}
text = open(path).read()
for pattern, replacement in FAULTS[name]:
    text, n = re.subn(pattern, replacement, text)
    if n == 0:
        sys.exit(f"fault {name}: its text was not found in {path}: {pattern}")
    if n > 1:
        sys.exit(f"fault {name}: its text was found {n} times in {path}: {pattern}")
open(path, "w").write(text)
EOF
}

check=0
if [[ ${1:-} == --check ]]; then check=1; shift; fi
want=("$@")
selected=()
for f in "${faults[@]}"; do
  name=${f%%|*}
  if [[ ${#want[@]} == 0 ]] || [[ " ${want[*]} " == *" $name "* ]]; then selected+=("$f"); fi
done
[[ ${#selected[@]} -gt 0 ]] || { echo "mutants: no fault named ${want[*]}" >&2; exit 2; }

scratch=$(mktemp -d "${MUTANTS_PREFIX:-$root/build-mutants}.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree"
git archive HEAD | tar -x -C "$tree"
build=$tree/build
log=$scratch/log
echo "mutants: scratch copy of $(git rev-parse --short HEAD) in $tree"
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVKIT_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >"$log.cmake" 2>&1 || { cat "$log.cmake"; exit 1; }
# What the simulator's tests need besides the tests themselves (a check
# builds nothing: it compiles each fault's file alone).
if [[ $check == 0 ]]; then
  targets=(sandbox-programs pictures devkit-installer)
  for f in "${selected[@]}"; do IFS='|' read -r _ _ _ t _ _ <<<"$f"; targets+=($t); done
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$log.build" 2>&1 || { tail -30 "$log.build"; exit 1; }
fi

# put_in NAME FILE TARGETS: the fault in and built; says what went wrong.
put_in() {
  if ! apply "$1" "$tree/$2" 2>"$log.$1.apply"; then
    echo "NOT APPLIED: $(cat "$log.$1.apply")"
    return 1
  fi
  # shellcheck disable=SC2086 # a fault may name several targets
  if ! cmake --build "$build" -j "$jobs" --target $3 >"$log.$1.build" 2>&1; then
    echo "NOT BUILT with the fault"
    tail -20 "$log.$1.build" >&2
    return 1
  fi
}

# Compiles FILE of the scratch tree as the build would, without linking
# (a script is read through instead).
compile_one() {
  case "$1" in
    *.cpp)
      python3 - "$build/compile_commands.json" "$tree/$1" <<'EOF'
import json, shlex, subprocess, sys
commands, path = sys.argv[1], sys.argv[2]
entry = next((e for e in json.load(open(commands)) if e["file"] == path), None)
if entry is None:
    sys.exit(f"no compile command for {path}")
words = shlex.split(entry["command"])
if "-o" in words:
    at = words.index("-o")
    del words[at:at + 2]
sys.exit(subprocess.run(words + ["-fsyntax-only"], cwd=entry["directory"]).returncode)
EOF
      ;;
    *.py) python3 -m py_compile "$tree/$1" ;;
    *) bash -n "$tree/$1" ;;
  esac
}

# check_in NAME FILE: the fault in and its file compiled; says what went wrong.
check_in() {
  if ! apply "$1" "$tree/$2" 2>"$log.$1.apply"; then
    echo "NOT APPLIED: $(cat "$log.$1.apply")"
    return 1
  fi
  if ! compile_one "$2" >"$log.$1.build" 2>&1; then
    echo "NOT BUILT with the fault"
    tail -20 "$log.$1.build" >&2
    return 1
  fi
}

if [[ $check == 1 ]]; then
  failed=0
  for f in "${selected[@]}"; do
    IFS='|' read -r name file _ t _ _ <<<"$f"
    cp "$tree/$file" "$scratch/saved"
    if said=$(check_in "$name" "$file"); then echo "mutants: $name puts in and builds"
    else echo "mutants: $name: $said" >&2; failed=$((failed + 1)); fi
    cp "$scratch/saved" "$tree/$file"
  done
  [[ $failed == 0 ]] || { echo "mutants: $failed fault(s) of the table no longer put in" >&2; exit 1; }
  echo "mutants: every fault of the table puts in and builds"
  exit 0
fi

# run_tests REGEX FILTER OUT: 0 when the tests pass.
run_tests() {
  GTEST_FILTER=$2 ctest --test-dir "$build" --no-tests=error --output-on-failure --timeout 900 -R "$1" >"$3" 2>&1
}

# Every test unchanged first, while the build holds no fault: a fault put in
# and taken out again stays in the programs until they are built again.
declare -A baseline baselineLog
for f in "${selected[@]}"; do
  IFS='|' read -r name _ _ _ regex filter <<<"$f"
  key="$regex|$filter"
  [[ -z ${baseline[$key]:-} ]] || continue
  if run_tests "$regex" "$filter" "$log.$name.baseline"; then baseline[$key]=pass; else baseline[$key]=fail; fi
  baselineLog[$key]=$log.$name.baseline
done
rows=()
missed=0
for f in "${selected[@]}"; do
  IFS='|' read -r name file what t regex filter <<<"$f"
  key="$regex|$filter"
  if [[ ${baseline[$key]} != pass ]]; then
    rows+=("$what|$file|$regex|tests fail without the fault (see below)")
    tail -30 "${baselineLog[$key]}"
    missed=$((missed + 1))
    continue
  fi
  cp "$tree/$file" "$scratch/saved"
  result=
  if ! result=$(put_in "$name" "$file" "$t sandbox-programs"); then
    :
  elif run_tests "$regex" "$filter" "$log.$name"; then
    result="NOT CAUGHT"
  else
    # the failed cases by name (each is listed twice in GoogleTest's output)
    # and the first failing check
    failed=$(sed -n 's/^\[  FAILED  \] \([^ ]*\) (.*/\1/p' "$log.$name" | sort -u | paste -sd, -)
    where=$(grep -m1 -o '[A-Za-z0-9_]*\.\(cpp\|h\):[0-9]*: Failure' "$log.$name" | sed 's/: Failure$//')
    if [[ -n $failed ]]; then
      result="caught by $failed${where:+ at $where}"
    else
      result="caught: $(grep -m1 -E '\*\*\*|Failed|Timeout' "$log.$name" | sed 's/|/\//g' | cut -c1-80)"
    fi
  fi
  cp "$scratch/saved" "$tree/$file"
  [[ $result == caught* ]] || missed=$((missed + 1))
  rows+=("$what|$file|$regex|$result")
done

echo
echo "| fault put in | file | tests run | result |"
echo "|---|---|---|---|"
for r in "${rows[@]}"; do
  IFS='|' read -r what file regex result <<<"$r"
  echo "| $what | $file | \`${regex//\\/}\` | $result |"
done
if [[ $missed == 0 ]]; then
  echo "mutants: every fault caught"
else
  echo "mutants: $missed fault(s) not caught"
  exit 1
fi
