#!/bin/sh
# A serial line for the Windows reader under Wine: a pseudo-terminal pair (socat) whose two ends are mapped
# to COM ports of the Wine prefix (dosdevices links). Started and stopped from inside the Windows test
# (Wine runs Unix programs it is asked to start), which watches DIR/up.
#   wineline.sh start DIR LINK_A LINK_B
#   wineline.sh stop DIR
set -u
case "$1" in
start)
    dir=$2 a=$3 b=$4
    mkdir -p "$dir"
    rm -f "$dir/up"
    # A start made again (the first one seemed lost) replaces the line of the first, once that one has gone
    # (it removes its links as it ends).
    old=$(cat "$dir/socat.pid" 2>/dev/null)
    if [ -n "$old" ] && [ "$(cat "/proc/$old/comm" 2>/dev/null)" = socat ]; then
        kill "$old" 2>/dev/null
        n=0
        while kill -0 "$old" 2>/dev/null && [ $n -lt 50 ]; do
            sleep 0.1
            n=$((n + 1))
        done
    fi
    socat "pty,raw,echo=0,link=$a" "pty,raw,echo=0,link=$b" 2>"$dir/socat.log" &
    echo $! >"$dir/socat.pid"
    n=0
    until [ -e "$a" ] && [ -e "$b" ]; do
        n=$((n + 1))
        [ $n -gt 100 ] && exit 1
        sleep 0.1
    done
    : >"$dir/up"
    ;;
stop)
    dir=$2
    [ -f "$dir/socat.pid" ] && kill "$(cat "$dir/socat.pid")" 2>/dev/null
    rm -f "$dir/socat.pid"
    sleep 0.3
    rm -f "$dir/up"
    ;;
esac
