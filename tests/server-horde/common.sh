# shellcheck shell=bash disable=SC2034
# Settings and helpers of the loopback Horde ActiveSync test server, sourced
# by its scripts. Every setting can be changed through the environment
# (README.md).

# The default test server's helpers (pid files, ports, strays, lock); its
# Dovecot and Postfix are this server's mail store.
. "$(dirname "${BASH_SOURCE[0]}")/../server/common.sh"
MAIL_SERVER_DIR=$SERVER_DIR
MAIL_STATE=$STATE

STATE=${EAS_HORDE_STATE:-/tmp/eas-horde}
HTTP_PORT=${EAS_HORDE_HTTP_PORT:-8180}
HTTPS_PORT=${EAS_HORDE_HTTPS_PORT:-8543}
PING_MAX=${EAS_HORDE_PING_MAX:-120}
PING_INTERVAL=${EAS_HORDE_PING_INTERVAL:-5}
PHP_VERSION=8.2
SERVER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# php-fpm's pool of this state folder: its workers carry the name.
POOL=eas-horde-$(printf '%s' "$STATE" | cksum | cut -d' ' -f1)
FPM_PIDFILE=$STATE/run/php-fpm.pid
NGINX_PIDFILE=$STATE/run/nginx.pid
ALL_PIDFILES=("$FPM_PIDFILE" "$NGINX_PIDFILE")
PORT_TABLE=("$HTTP_PORT nginx /nginx$" "$HTTPS_PORT nginx /nginx$")

log() { printf '[eas-horde] %s\n' "$*"; }
die() { printf '[eas-horde] ERROR: %s\n' "$*" >&2; exit 1; }

# Live php-fpm workers of this state folder's pool, as "pid parent-pid". The
# master ends idle workers at any time: one that ends while it is looked at
# holds nothing and is left out.
pool_workers() {
    local f pid cmd
    for f in /proc/[0-9]*/cmdline; do
        cmd=
        { read -r -d '' cmd <"$f"; } 2>/dev/null || true
        [ "$cmd" = "php-fpm: pool $POOL" ] || continue
        pid=${f#/proc/}
        pid=${pid%/cmdline}
        parent_of "/proc/$pid/stat" && ! ending "$pid" || continue
        # Still the worker read above, not a later process given its pid.
        cmd=
        { read -r -d '' cmd <"$f"; } 2>/dev/null || true
        [ "$cmd" = "php-fpm: pool $POOL" ] && echo "$pid $REPLY"
    done
    return 0
}

# Ends php-fpm workers of this state folder that their master, killed, left
# behind, and waits for them: a new master or a look at the process table
# must not meet them.
end_pool_strays() {
    local strays
    strays=$(pool_workers | cut -d' ' -f1 | tr '\n' ' ')
    [ -n "$strays" ] || return 0
    log "ending php-fpm workers left behind: $strays"
    # shellcheck disable=SC2086
    kill -KILL $strays 2>/dev/null || true
    # shellcheck disable=SC2086
    wait_gone 30 $strays || log "php-fpm workers still running 30 s after KILL: $strays"
}
