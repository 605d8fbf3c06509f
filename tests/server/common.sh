# shellcheck shell=bash disable=SC2034
# Settings and helpers of the loopback ActiveSync test server, sourced by its
# scripts. Every setting can be changed through the environment (README.md).

STATE=${EAS_SERVER_STATE:-/tmp/eas-server}
DOMAIN=example.test
HTTP_PORT=${EAS_HTTP_PORT:-8080}
HTTPS_PORT=${EAS_HTTPS_PORT:-8443}
SOGO_PORT=${EAS_SOGO_PORT:-20100}
PG_PORT=${EAS_PG_PORT:-25432}
IMAP_PORT=${EAS_IMAP_PORT:-11143}
LMTP_PORT=${EAS_LMTP_PORT:-10024}
SIEVE_PORT=${EAS_SIEVE_PORT:-14190}
SMTP_PORT=${EAS_SMTP_PORT:-10025}
MEMCACHED_PORT=${EAS_MEMCACHED_PORT:-11311}
SOGO_WORKERS=${EAS_SOGO_WORKERS:-8}
PING_MAX=${EAS_PING_MAX:-60}
SYNC_MAX=${EAS_SYNC_MAX:-60}
INTERNAL_SYNC=${EAS_INTERNAL_SYNC:-5}

# Test accounts: login, password and display name; the address is login@DOMAIN.
# erin is the benchmarks' own, so that their large folders never meet a test.
USERS=(alice bob carol dave erin)
declare -A PASS=([alice]=alicepass [bob]=bobpass [carol]=carolpass [dave]=davepass [erin]=erinpass)
declare -A CN=([alice]="Alice Anders" [bob]="Bob Brown" [carol]="Carol Clark" [dave]="Dave Dunn" [erin]="Erin Ellis")

SERVER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

PG_PIDFILE=$STATE/pgsql/data/postmaster.pid
MEMCACHED_PIDFILE=$STATE/run/memcached.pid
DOVECOT_PIDFILE=$STATE/run/dovecot/master.pid
PRIME_PIDFILE=$STATE/run/imap-prime-watch.pid
POSTFIX_PIDFILE=$STATE/postfix/spool/pid/master.pid
SOGO_PIDFILE=$STATE/run/sogo/sogo.pid
NGINX_PIDFILE=$STATE/run/nginx.pid
ALL_PIDFILES=("$PG_PIDFILE" "$MEMCACHED_PIDFILE" "$DOVECOT_PIDFILE" "$PRIME_PIDFILE"
              "$POSTFIX_PIDFILE" "$SOGO_PIDFILE" "$NGINX_PIDFILE")

log() { printf '[eas-server] %s\n' "$*"; }
die() { printf '[eas-server] ERROR: %s\n' "$*" >&2; exit 1; }

# True also without the file: a daemon writes it a while after it started,
# and a caller under set -e waiting for it must not end there.
pid_of() { # PIDFILE -> the pid it holds, if any
    head -n1 "$1" 2>/dev/null | tr -dc '0-9' || true
}

running() { # PID -> 0 if it is a live process (a zombie is not)
    local st
    [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 1
    { read -r _ _ st _ <"/proc/$1/stat"; } 2>/dev/null || return 1
    [ "$st" != Z ]
}

# A process that ends is on its way out from the moment the kernel marks it
# (PF_EXITING), before its files close and long before it is reaped: what
# such a process still holds or names is no longer a part's.
ending() { # PID -> 0 if it is gone, a zombie, or ending
    local line f
    { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 0
    read -ra f <<<"${line##*) }" # the name in parentheses may hold blanks
    [ "${f[0]}" = Z ] || (( f[6] & 4 ))
}

wait_gone() { # SECONDS PID... -> 0 once none of them runs
    local i p left
    for ((i = 0; i < $1 * 10; i++)); do
        left=0
        for p in "${@:2}"; do running "$p" && left=1; done
        [ $left = 0 ] && return 0
        sleep 0.1
    done
    return 1
}

# A pid file of a part that crashed may name a pid the system has since given
# to another program, another server's among them: only a process of this
# state folder counts.
ours() { # PID -> 0 if it is a live process of this server
    running "$1" && belongs_here "$1"
}

alive() { # PIDFILE -> 0 if the pid in it is a live process of this server
    ours "$(pid_of "$1")"
}

port_busy() { # PORT -> 0 if something listens on 127.0.0.1:PORT
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

listeners() { # PORT -> pids of the processes listening on it
    ss -Hltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}

parent_of() { # /proc/PID/stat -> 0 and REPLY = the parent's pid, if it still runs
    local line
    { read -r line <"$1"; } 2>/dev/null || return 1
    REPLY=${line##*) } # the name in parentheses may hold blanks
    REPLY=${REPLY#* }
    REPLY=${REPLY%% *}
}

children_of() { # PID -> pids whose parent is PID
    local f
    for f in /proc/[0-9]*/stat; do
        parent_of "$f" && [ "$REPLY" = "$1" ] && { f=${f#/proc/}; echo "${f%/stat}"; }
    done
    return 0
}

# The server's ports with their part and a pattern of its programs' paths:
# what holds one of them and runs such a program is the server's.
PORT_TABLE=("$PG_PORT postgresql /postgresql/" "$MEMCACHED_PORT memcached /memcached$"
            "$IMAP_PORT dovecot /dovecot" "$LMTP_PORT dovecot /dovecot" "$SIEVE_PORT dovecot /dovecot"
            "$SMTP_PORT postfix /postfix/" "$SOGO_PORT sogod /sogod$"
            "$HTTP_PORT nginx /nginx$" "$HTTPS_PORT nginx /nginx$")

belongs_here() { # PID -> 0 if its command line or an open file names the state folder
    local fd
    grep -qsF "$STATE/" "/proc/$1/cmdline" && return 0
    for fd in "/proc/$1/fd/"*; do
        [[ $(readlink "$fd" 2>/dev/null) == "$STATE/"* ]] && return 0
    done
    return 1
}

# Ends the processes of a part that a crash left holding its port (nginx or
# sogod workers whose master was killed). False when anything else holds it.
end_strays() { # PORT NAME PROGRAM-PATH-PATTERN
    local pid stray=() i
    port_busy "$1" || return 0
    for pid in $(listeners "$1"); do
        [[ $(readlink "/proc/$pid/exe" 2>/dev/null) =~ $3 ]] && belongs_here "$pid" || return 1
        stray+=("$pid")
    done
    [ ${#stray[@]} -gt 0 ] || return 1
    log "ending $2 processes left behind on port $1: ${stray[*]}"
    kill -KILL "${stray[@]}" 2>/dev/null
    for ((i = 0; i < 50; i++)); do port_busy "$1" || return 0; sleep 0.1; done
    return 1
}

pg_bin() { # -> the folder of the newest installed PostgreSQL server's programs
    local dirs=(/usr/lib/postgresql/*/bin)
    printf '%s\n' "${dirs[@]}" | sort -V | tail -n1
}

# Serialises start and stop of one state folder; FD 9 stays closed in daemons.
take_lock() {
    mkdir -p "$STATE"
    exec 9>"$STATE/.lock"
    flock -w 300 9 || die "another start or stop is still running (lock $STATE/.lock)"
}

# Settings of the running server, as start wrote them.
load_env() {
    [ -s "$STATE/env" ] || die "$STATE/env not found; run start first"
    # shellcheck disable=SC1091
    . "$STATE/env"
}

password_of() { # USER -> its password, or nothing for an unknown user
    echo "${PASS[${1%@*}]:-}"
}
