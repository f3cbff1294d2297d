#!/bin/sh
# A private PostgreSQL server on Linux for the central record's suites when they run as Windows programs under
# Wine: Wine starts a Linux program but cannot wait for it, so the suite cannot run initdb and pg_ctl itself.
# The cluster is made as testsupport::TPgCluster makes one (same administrator and password, scram-sha-256 on
# TCP 127.0.0.1, run by "nobody" when root, not durable). A control loop in the background carries out what
# the suite asks for through files in DIR: the suite renames a finished DIR/request-<id> into place, holding
# "stop", "start" or "signal STOP|CONT"; the loop answers with DIR/reply-<id>, empty when done, otherwise
# what went wrong. Both are written under another name first, so neither side reads half a file.
#   pgserver.sh start DIR     DIR/port: the server's port on 127.0.0.1
#   pgserver.sh stop DIR
#   pgserver.sh loop DIR TOKEN   (the control loop; it runs while DIR/loop.token holds TOKEN)
set -u
admin=kasjer_admin
password='admin-secret'

bin_dir() {
    # shellcheck disable=SC2012 # the folders are version numbers
    for version in $(ls /usr/lib/postgresql 2>/dev/null | sort -rn); do
        if [ -x "/usr/lib/postgresql/$version/bin/initdb" ] && [ -x "/usr/lib/postgresql/$version/bin/pg_ctl" ]; then
            echo "/usr/lib/postgresql/$version/bin"
            return 0
        fi
    done
    command -v initdb >/dev/null 2>&1 && dirname "$(command -v initdb)"
}

# The server refuses to run as root: its programs then run as the unprivileged account "nobody".
as_server() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u nobody -- "$@"
    else
        "$@"
    fi
}

server_options() {
    echo "-p $1 -k $2/pg -c listen_addresses=127.0.0.1 -c max_connections=60 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c ssl=on -c ssl_cert_file=$2/pg/server.pem -c ssl_key_file=$2/pg/server.key"
}

# pg_ctl start on the port in DIR/port; quiet when it started.
server_start() {
    out=$(cd "$top" && as_server "$bin/pg_ctl" -D "$top/pg/data" -l "$top/pg/server.log" -w -t 60 \
        -o "$(server_options "$1" "$top")" start 2>&1) || { echo "pg_ctl start failed: $out"; return 1; }
}

server_stop() {
    out=$(cd "$top" && as_server "$bin/pg_ctl" -D "$top/pg/data" -m "$1" -w -t 60 stop 2>&1) ||
        { echo "pg_ctl stop failed: $out"; return 1; }
}

# The postmaster first (it forks no new server process while its children are looked for), then its
# children, none other.
server_signal() {
    signal=$1
    case "$signal" in
        STOP | CONT) ;;
        *) echo "no such signal: $1"; return 1 ;;
    esac
    postmaster=$(head -n 1 "$top/pg/data/postmaster.pid" 2>/dev/null)
    case "$postmaster" in
        '' | *[!0-9]*) echo "postmaster.pid names no process"; return 1 ;;
    esac
    kill -s "$signal" "$postmaster" 2>/dev/null || { echo "cannot signal the postmaster $postmaster"; return 1; }
    for stat in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$stat" || continue
        # "pid (name) state ppid ...": the name may hold blanks and parentheses, so it is read past its last ')'.
        rest=${line##*) }
        # shellcheck disable=SC2086 # split into its fields
        set -- $rest
        [ "${2:-}" = "$postmaster" ] || continue
        pid=${stat#/proc/}
        kill -s "$signal" "${pid%/stat}" 2>/dev/null
    done
    return 0
}

loop_alive() {
    [ -n "$1" ] && tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q 'pgserver\.sh loop'
}

stop_all() {
    rm -f "$dir/loop.token"
    # The loop ends at its next look at the token, once a request under way is answered.
    pid=$(cat "$dir/loop.pid" 2>/dev/null)
    n=0
    while loop_alive "$pid" && [ $n -lt 1500 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    loop_alive "$pid" && kill "$pid" 2>/dev/null
    rm -f "$dir/loop.pid"
    top=$(cat "$dir/cluster" 2>/dev/null)
    case "$top" in
        */kasjer-pg-*)
            if [ -f "$top/pg/data/postmaster.pid" ]; then
                # A server whose processes were left halted cannot shut down.
                server_signal CONT >/dev/null
                server_stop fast >/dev/null || server_stop immediate
            fi
            rm -rf "$top"
            ;;
    esac
    rm -f "$dir/cluster" "$dir/port" "$dir"/request-* "$dir"/reply-* "$dir"/writing-*
}

case "${1:-}" in
start)
    dir=$2
    mkdir -p "$dir" || exit 1
    bin=$(bin_dir)
    [ -n "$bin" ] || { echo "pgserver: PostgreSQL's server programs (initdb, pg_ctl) are not installed"; exit 1; }
    # A server of a start that was not stopped (a repeated CTest run starts the fixture each round) ends first.
    stop_all
    top=$(mktemp -d "${TMPDIR:-/tmp}/kasjer-pg-XXXXXX") || exit 1
    echo "$top" >"$dir/cluster"
    mkdir "$top/pg"
    printf '%s\n' "$password" >"$top/password"
    if [ "$(id -u)" = 0 ]; then
        if ! { chmod 0711 "$top" && chown nobody: "$top/pg" && chmod 0644 "$top/password"; }; then
            echo "pgserver: cannot hand the cluster folder to \"nobody\""
            exit 1
        fi
    fi
    # TLS besides plain TCP, with the suites' test certificate; the key is the server account's own.
    tls="$(cd "$(dirname "$0")" && pwd)/data/tls"
    if ! { cp "$tls/server.pem" "$tls/server.key" "$top/pg/" && chmod 0600 "$top/pg/server.key"; }; then
        echo "pgserver: cannot copy the test certificate from $tls"
        exit 1
    fi
    if [ "$(id -u)" = 0 ] && ! chown nobody: "$top/pg/server.pem" "$top/pg/server.key"; then
        echo "pgserver: cannot hand the test certificate to \"nobody\""
        exit 1
    fi
    out=$(cd "$top" && as_server "$bin/initdb" -D "$top/pg/data" -U "$admin" --pwfile "$top/password" \
        --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C --no-sync 2>&1) ||
        { echo "pgserver: initdb failed: $out"; exit 1; }
    # A free port: one that another program took first makes the start fail, and another is tried.
    tries=0
    while :; do
        tries=$((tries + 1))
        port=$(( ($(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 20000) + 30000 ))
        problem=$(server_start "$port") && break
        [ $tries -ge 10 ] && { echo "pgserver: $problem"; cat "$top/pg/server.log" 2>/dev/null; exit 1; }
    done
    echo "$port" >"$dir/writing-port" && mv "$dir/writing-port" "$dir/port"
    token=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    echo "$token" >"$dir/loop.token"
    sh "$0" loop "$dir" "$token" </dev/null >"$dir/loop.log" 2>&1 &
    echo $! >"$dir/loop.pid"
    echo "pgserver: server on 127.0.0.1:$port, cluster in $top"
    ;;
loop)
    dir=$2 token=$3
    bin=$(bin_dir)
    top=$(cat "$dir/cluster")
    port=$(cat "$dir/port")
    while [ "$(cat "$dir/loop.token" 2>/dev/null)" = "$token" ]; do
        for request in "$dir"/request-*; do
            [ -f "$request" ] || continue
            id=${request##*/request-}
            what=$(tr -d '\r' <"$request")
            rm -f "$request"
            case "$what" in
                stop) answer=$(server_stop fast) ;;
                start) answer=$(server_start "$port") ;;
                "signal "*) answer=$(server_signal "${what#signal }") ;;
                *) answer="unknown request: $what" ;;
            esac
            echo "$(date +%T) $id: $what${answer:+: $answer}"
            printf '%s' "$answer" >"$dir/writing-reply-$id" && mv "$dir/writing-reply-$id" "$dir/reply-$id"
        done
        sleep 0.05
    done
    ;;
stop)
    dir=$2
    bin=$(bin_dir)
    stop_all
    ;;
*)
    echo "usage: pgserver.sh start DIR | stop DIR"
    exit 2
    ;;
esac
