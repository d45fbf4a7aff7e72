#!/usr/bin/env bash
# The converter end to end: time and peak memory of iwpconv on generated documents of
# 1, 16 and 256 MB of prose and of 12 MB in 254 text streams, beside the filter alone
# (bench/filter_alone.cpp: the counting host, a 64 KB read buffer), cat and strings on
# the same files, each row with its time as a multiple of the filter alone's; the reads
# iwpconv makes of each file; and the rate of a batch of small files with one conversion
# at a time against N at once. A benchmark, not a test:
# it prints figures and how they stand against the goals, and fails only when a tool is
# missing or a conversion gives the wrong text.
#
#   bench/end_to_end.sh [BUILD_DIR [SCRATCH_DIR]]
#
# BUILD_DIR holds tools/iwpconv, bench/iwp_filter_alone and bench/iwp_make_documents (default build/bench: cmake
# --preset bench && cmake --build --preset bench). The documents are written to
# SCRATCH_DIR (default: a new directory under /tmp, removed at the end) and never kept.
# REPEAT (default 3) runs of each command, in rounds over the commands of a document;
# the table gives the median time and the median peak RSS. BATCH (default 4000) small
# files; JOBS (default "2 4 8") the -j values set against -j 1; IWPCONV another iwpconv
# to measure (an older build, say); BATCH_OUT the directory the batch outputs go below
# (default: in SCRATCH_DIR; a tmpfs such as /dev/shm leaves the disk's fsync and
# allocator out).
set -u -o pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
iwpconv=${IWPCONV:-$build/tools/iwpconv}
generate=$build/bench/iwp_make_documents
alone=$build/bench/iwp_filter_alone
repeat=${REPEAT:-3}
batch=${BATCH:-4000}
jobs=${JOBS:-"2 4 8"}
sizes=(1 16 256)

for tool in "$iwpconv" "$generate" "$alone"; do
    [[ -x $tool ]] || { echo "end_to_end: $tool is missing: cmake --preset bench && cmake --build --preset bench" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "end_to_end: /usr/bin/time is missing (Debian: apt-get install time)" >&2; exit 2; }
command -v strings > /dev/null || { echo "end_to_end: strings is missing (Debian: binutils)" >&2; exit 2; }
command -v strace > /dev/null || { echo "end_to_end: strace is missing (Debian: apt-get install strace)" >&2; exit 2; }

if [[ $# -ge 2 ]]; then
    scratch=$2
    mkdir -p "$scratch"
else
    scratch=$(mktemp -d /tmp/iwp-end-to-end.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
fi

# Runs a command once with its output to /dev/null; prints "SECONDS KB": the elapsed
# time (taken around /usr/bin/time, whose own figure has only hundredths of a second)
# and the peak resident set size.
measureOnce() {
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -o "$scratch/time.out" -f "%M" "$@" > /dev/null 2> /dev/null
    end=$(date +%s.%N)
    printf '%s %s\n' "$(echo "$end - $start" | bc -l)" "$(tail -1 "$scratch/time.out")"
}

# measureOnce REPEAT times: the medians of the time and of the peak RSS.
measure() {
    local runTimes=() runRss=() t m
    for ((k = 0; k < repeat; k++)); do
        read -r t m <<< "$(measureOnce "$@")"
        runTimes+=("$t") runRss+=("$m")
    done
    printf '%s %s\n' "$(median "${runTimes[@]}")" "$(median "${runRss[@]}")"
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "iwpconv: $("$iwpconv" --version), read buffer: the filter's default (option 112 not set)"
echo

echo "Generating the documents in $scratch ..."
for mb in "${sizes[@]}"; do "$generate" large "$mb" "$scratch/doc$mb.iwp" || exit 1; done
"$generate" streams 254 12 "$scratch/streams12.iwp" || exit 1
docs=(doc1 doc16 doc256 streams12)
declare -A docLabel=([doc1]="1 MB" [doc16]="16 MB" [doc256]="256 MB" [streams12]="12 MB/254s")
"$generate" batch "$batch" "$scratch/batch" || exit 1
# At rest, as an archive's files are: not still being written back while they are read.
sync

# The text must be right before its speed means anything: the generator writes the text
# each document holds beside it.
for doc in "${docs[@]}"; do
    "$iwpconv" -q -f text -o "$scratch/check.txt" "$scratch/$doc.iwp" 2> /dev/null
    if ! cmp -s "$scratch/check.txt" "$scratch/$doc.iwp.txt"; then
        echo "end_to_end: iwpconv -f text gives the wrong text for $doc.iwp" >&2
        exit 1
    fi
    rm -f "$scratch/check.txt"
    "$alone" "$scratch/$doc.iwp" > /dev/null || exit 1
done

# The commands on one document run in rounds, each command once per round, so that the
# load of the machine, which comes and goes, falls on the filter alone and on iwpconv
# alike; each row gives the medians of its REPEAT runs.
commands=(filter text html trace cat strings)
# Sets cmdline to the command CMD on FILE: commandOf CMD FILE.
commandOf() {
    case $1 in
        filter) cmdline=("$alone" "$2") ;;
        text | html | trace) cmdline=("$iwpconv" -q -f "$1" "$2") ;;
        cat) cmdline=(cat "$2") ;;
        strings) cmdline=(strings "$2") ;;
    esac
}
declare -A secs kb times rss
printf '%-11s %-18s %10s %10s %12s %9s\n' document command seconds MB/s "peak RSS KB" "x filter"
for doc in "${docs[@]}"; do
    file=$scratch/$doc.iwp
    bytes=$(stat -c %s "$file")
    for cmd in "${commands[@]}"; do times[$cmd]="" rss[$cmd]=""; done
    for ((k = 0; k < repeat; k++)); do
        for cmd in "${commands[@]}"; do
            commandOf "$cmd" "$file"
            read -r t m <<< "$(measureOnce "${cmdline[@]}")"
            times[$cmd]+=" $t" rss[$cmd]+=" $m"
        done
    done
    for cmd in "${commands[@]}"; do
        # shellcheck disable=SC2086  # the runs' figures, one word each
        secs[$doc,$cmd]=$(median ${times[$cmd]})
        # shellcheck disable=SC2086
        kb[$doc,$cmd]=$(median ${rss[$cmd]})
        rate=$(echo "if (${secs[$doc,$cmd]} > 0) $bytes / ${secs[$doc,$cmd]} / 1000000 else 0" | bc -l)
        ratio=$(echo "if (${secs[$doc,filter]} > 0) ${secs[$doc,$cmd]} / ${secs[$doc,filter]} else 0" | bc -l)
        label=$cmd
        [[ $cmd == text || $cmd == html || $cmd == trace ]] && label="iwpconv -f $cmd"
        [[ $cmd == filter ]] && label="filter alone"
        printf '%-11s %-18s %10.3f %10.1f %12d %8.2fx\n' "${docLabel[$doc]}" "$label" "${secs[$doc,$cmd]}" "$rate" \
            "${kb[$doc,$cmd]}" "$ratio"
    done
done
echo

# What iwpconv reads of each file: the read calls on the input's descriptor and the
# bytes they returned, against the file's size, and whether it mapped the file, from
# strace. A mapped file is read through page faults on the file cache, which strace does
# not see: the minor faults of the whole run (/usr/bin/time) stand beside it.
readsOf() {
    strace -f -qq -e trace=openat,read,pread64,fcntl,dup,dup2,dup3,close,mmap -e signal=none -o "$scratch/strace.out" \
        "$@" > /dev/null 2>&1
    # The input's descriptors: opened by its path, or duplicated from one that was.
    awk -v path="$file" '
        { sub(/^[0-9]+ +/, ""); split($0, a, "[(,)]"); fd = a[2] + 0 }
        match($0, /\) += [0-9]+$/) { result = substr($0, RSTART + 1); sub(/^ *= */, "", result); result += 0 }
        !match($0, /\) += [0-9]+$/) { result = -1 }
        /^openat\(/ { if (index($0, "\"" path "\"") && result >= 0) input[result] = 1; next }
        /^(fcntl\(.*F_DUPFD|dup[23]?\()/ { if ((fd in input) && result >= 0) input[result] = 1; next }
        /^close\(/ { delete input[fd]; next }
        /^(read|pread64)\(/ { if (fd in input) { calls++; if (result > 0) bytes += result } }
        /^mmap\(/ { if ((a[6] + 0) in input && a[6] !~ /-1/) mapped = 1 }
        END { printf "%d %d %s\n", calls, bytes, mapped ? "yes" : "no" }' "$scratch/strace.out"
}
faultsOf() {
    /usr/bin/time -o "$scratch/faults.out" -f "%R" "$@" > /dev/null 2> /dev/null
    tail -1 "$scratch/faults.out"
}
echo "Reads of the input (strace): read calls, bytes read, bytes read per byte of the file,"
echo "whether the file was mapped, and the minor page faults of the whole run"
printf '  %-11s %-18s %10s %14s %8s %7s %8s\n' document command reads bytes "x file" mapped faults
for doc in "${docs[@]}"; do
    file=$scratch/$doc.iwp
    size=$(stat -c %s "$file")
    for cmd in filter text html trace; do
        if [[ $cmd == filter ]]; then
            command=("$alone" "$file")
        else
            command=("$iwpconv" -q -f "$cmd" "$file")
        fi
        read -r calls bytes mapped <<< "$(readsOf "${command[@]}")"
        printf '  %-11s %-18s %10d %14d %7.2fx %7s %8d\n' "${docLabel[$doc]}" \
            "$([[ $cmd == filter ]] && echo "filter alone" || echo "iwpconv -f $cmd")" \
            "$calls" "$bytes" "$(echo "$bytes / $size" | bc -l)" "$mapped" "$(faultsOf "${command[@]}")"
    done
done
echo

# Every run writes into a directory of its own: removing thousands of files between
# runs would leave the file system's allocator a cost for the next run to pay.
mkdir -p "${BATCH_OUT:-$scratch}"
batchOut=$(mktemp -d "${BATCH_OUT:-$scratch}/iwp-batch.XXXXXX")
echo "Batch: $batch files of 4 to 12 KB, iwpconv -q -f text -j N -d $batchOut/RUN -r DIR (median of $repeat)"
declare -A rates
for j in 1 $jobs; do
    runs=()
    for ((k = 0; k < repeat; k++)); do
        start=$(date +%s.%N)
        "$iwpconv" -q -f text -j "$j" -d "$batchOut/j$j-$k" -r "$scratch/batch" > /dev/null 2>&1
        end=$(date +%s.%N)
        runs+=("$(echo "$end - $start" | bc -l)")
    done
    t=$(median "${runs[@]}")
    rates[$j]=$(echo "$batch / $t" | bc -l)
    printf '  -j %-3s %8.3f s %10.0f files/s\n' "$j" "$t" "${rates[$j]}"
done
rm -rf "$batchOut"
echo

# The read buffer (option 112) against the filter's default, on a chain in file order
# and on the same text over a chain in shuffled order.
"$generate" scattered 16 "$scratch/scattered16.iwp" || exit 1
sync
if ! "$iwpconv" -q -f text "$scratch/scattered16.iwp" 2> /dev/null | cmp -s - "$scratch/scattered16.iwp.txt"; then
    echo "end_to_end: iwpconv -f text gives the wrong text for scattered16.iwp" >&2
    exit 1
fi
echo "Read buffer: iwpconv -q -f text --buffer-kb KB, 16 MB"
printf '  %-22s' document
for b in 2 8 16 64; do printf '%9s' "${b} KB"; done
echo
for doc in doc16 scattered16; do
    printf '  %-22s' "$([[ $doc == doc16 ]] && echo "chain in file order" || echo "chain shuffled")"
    for b in 2 8 16 64; do
        result=$(measure "$iwpconv" -q -f text --buffer-kb "$b" "$scratch/$doc.iwp")
        printf '%8.3fs' "${result% *}"
    done
    echo
done
echo

echo "Goals:"
for doc in streams12 doc256; do
    for cmd in text trace html; do
        goal=1.5
        [[ $cmd == html ]] && goal=2.5
        ratio=$(echo "${secs[$doc,$cmd]} / ${secs[$doc,filter]}" | bc -l)
        met=$( (($(echo "$ratio <= $goal" | bc -l))) && echo met || echo "not met")
        printf '  %s: iwpconv -f %s takes %.2fx the filter alone (goal %sx): %s\n' "${docLabel[$doc]}" "$cmd" "$ratio" "$goal" "$met"
    done
done
for mb in "${sizes[@]}"; do
    ratio=$(echo "${secs[doc$mb,strings]} / ${secs[doc$mb,text]}" | bc -l)
    met=$( (($(echo "$ratio >= 2" | bc -l))) && echo met || echo "not met")
    printf '  %3s MB: iwpconv -f text is %.2fx as fast as strings (goal 2x): %s\n' "$mb" "$ratio" "$met"
done
for cmd in text trace; do
    growth=$((kb[doc256,$cmd] - kb[doc1,$cmd]))
    met=$( ((growth <= 2048)) && echo met || echo "not met")
    printf '  peak RSS of -f %s, 256 MB against 1 MB: %+d KB (goal within 2048 KB): %s\n' "$cmd" "$growth" "$met"
done
for j in $jobs; do
    speedup=$(echo "${rates[$j]} / ${rates[1]}" | bc -l)
    met=$( (($(echo "$speedup >= 0.8 * $j" | bc -l))) && echo met || echo "not met")
    printf '  -j %s: %.2fx the rate of -j 1 (goal %.1fx): %s\n' "$j" "$speedup" "$(echo "0.8 * $j" | bc -l)" "$met"
done
