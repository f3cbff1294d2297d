#!/bin/sh
# A real HTTPS server as a process of its own on 127.0.0.1 (socat with OpenSSL, TLS 1.2 only), for the bank
# client suite that must also pass as a Windows program under Wine, where a server inside the test cannot
# serve TLS. Each request is kept as a file; each answer is "201 Created".
#   httpsserver.sh start DIR CERTDIR   one server per certificate (server, otherhost): DIR/<name>.port
#   httpsserver.sh stop DIR
#   httpsserver.sh serve FILE          (one connection on standard input and output)
set -u
case "$1" in
serve)
    # Request line and headers up to the blank line, then Content-Length bytes of body. A connection whose
    # client gave up during the handshake sends nothing and leaves no file.
    file=$2
    part="$(dirname "$file")/receiving-$(basename "$file")"
    cr=$(printf '\r')
    length=0
    : >"$part"
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$part"
        line=${line%"$cr"}
        [ -z "$line" ] && break
        case "$line" in
            [Cc]ontent-[Ll]ength:*) length=$(printf '%s' "${line#*:}" | tr -dc 0-9) ;;
        esac
    done
    if [ ! -s "$part" ]; then
        rm -f "$part"
        exit 0
    fi
    [ "${length:-0}" -gt 0 ] && head -c "$length" >>"$part"
    mv "$part" "$file"
    printf 'HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}'
    ;;
start)
    dir=$2 certs=$3
    mkdir -p "$dir"
    # Servers of a start that was not stopped (a repeated CTest run starts the fixture each round) end first.
    sh "$0" stop "$dir"
    rm -f "$dir"/*.port "$dir"/*.pid "$dir"/request-* "$dir"/receiving-*
    for name in server otherhost; do
        tries=0
        while :; do
            tries=$((tries + 1))
            [ $tries -gt 20 ] && { echo "httpsserver: no free port for $name"; exit 1; }
            port=$(( ($(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 20000) + 30000 ))
            socat -d -d "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,cert=$certs/$name.pem,key=$certs/$name.key,verify=0,min-version=TLS1.2,max-version=TLS1.2" \
                SYSTEM:"sh '$0' serve '$dir/request-$name-\$\$'" </dev/null >/dev/null 2>"$dir/$name.log" &
            pid=$!
            # Listening, or gone because the port was taken.
            n=0
            while [ $n -lt 50 ] && kill -0 $pid 2>/dev/null && ! grep -q "listening on" "$dir/$name.log"; do
                sleep 0.1
                n=$((n + 1))
            done
            if kill -0 $pid 2>/dev/null && grep -q "listening on" "$dir/$name.log"; then
                echo $pid >"$dir/$name.pid"
                echo $port >"$dir/$name.port"
                break
            fi
            kill $pid 2>/dev/null
        done
    done
    echo "httpsserver: server on $(cat "$dir/server.port"), otherhost on $(cat "$dir/otherhost.port")"
    ;;
stop)
    # Only a socat of ours: a pid file left from long ago may name another process by now.
    dir=$2
    for pidfile in "$dir"/*.pid; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = socat ] && kill "$pid" 2>/dev/null
        rm -f "$pidfile"
    done
    ;;
*)
    echo "usage: httpsserver.sh start DIR CERTDIR | stop DIR"
    exit 2
    ;;
esac
