#!/usr/bin/env bash
# Cross-compiles the Windows kavrist with MinGW-w64 (posix thread model, static runtime) and runs
# it under Wine on real Windows children. The runner gets a console of its own through script(1):
# Wine's pseudo console forwards a child's output only when its host has one.
#   runner/tests/wine_test.sh [build-directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build-mingw}")

cmake -S "$root/runner" -B "$build" -DCMAKE_SYSTEM_NAME=Windows \
      -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DQK_WERROR=ON > /dev/null
cmake --build "$build" -j"$(nproc)"
exe=$build/kavrist.exe

failures=0
passes=0
check() {  # check <name> <expected> <actual>
    if [[ "$2" == "$3" ]]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAILED %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    fi
}

# One program, no runtime DLLs of the compiler beside it.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z\n' 'a-z ')
check "static runtime" "kernel32.dll msvcrt.dll shell32.dll " "$imports"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wineboot -i > /dev/null 2>&1

out=$work/out.txt
wout="Z:${out//\//\\}"

# run_runner <runner arguments...>: runs kavrist.exe under Wine with a console, sets rc.
run_runner() {
    local line
    line=$(printf '%q ' wine "$exe" "$@")
    rm -f "$out"
    rc=0
    SHELL=/bin/bash timeout 120 script -qec "$line" /dev/null < /dev/null > "$work/console.txt" 2>&1 \
        || rc=$?
}

# The snapshot's text: the byte-order mark and the carriage returns taken away.
snapshot_text() { [[ -f "$out" ]] && tail -c +4 "$out" | tr -d '\r'; }
has_bom() { [[ "$(head -c 3 "$out" | od -An -tx1 | tr -d ' ')" == efbbbf ]] && echo yes || echo no; }

run_runner cmd /c "echo hello & exit 3" "$wout"
check "exit code of cmd /c exit 3" 3 "$rc"
check "byte-order mark" yes "$(has_bom)"
check "text of echo hello" hello "$(snapshot_text)"

run_runner cmd /c "echo one & echo two & ping -n 2 127.0.0.1 >nul & echo three" "$wout"
check "exit code of a run over a second" 0 "$rc"
check "text of three lines" $'one\ntwo\nthree' "$(snapshot_text)"

run_runner -rows=5 cmd /c "for /l %i in (1,1,8) do @echo line %i" "$wout"
check "exit code with -rows=5" 0 "$rc"
check "five rows scroll" $'line 5\nline 6\nline 7\nline 8' "$(snapshot_text)"

run_runner 'C:\windows\system32\cmd.exe' /c cd "$wout"
check "exit code in the program's directory" 0 "$rc"
check "working directory is the program's" 'C:\windows\system32' "$(snapshot_text)"

run_runner cmd /c exit 0 "$wout"
check "exit code of a silent child" 0 "$rc"
check "silent child leaves the byte-order mark" yes "$(has_bom)"
check "silent child has no text" "" "$(snapshot_text)"

run_runner -color cmd
check "missing output file argument" 1 "$rc"
check "no file without an output argument" no "$([[ -e "$out" ]] && echo yes || echo no)"

run_runner 'C:\no\such\program.exe' "$wout"
check "unstartable program" 1 "$rc"

run_runner cmd /c exit 0 "Z:${work//\//\\}\\missing\\out.txt"
check "output file in a missing folder" 1 "$rc"

echo "kavrist-wine: $passes passed, $failures failed"
((failures == 0))
