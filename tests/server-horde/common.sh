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

# Ends php-fpm workers of this state folder that their master, killed, left
# behind.
end_pool_strays() {
    local f cmd strays=()
    for f in /proc/[0-9]*/cmdline; do
        { read -r -d '' cmd <"$f"; } 2>/dev/null || true
        [[ $cmd == "php-fpm: pool $POOL"* ]] || continue
        f=${f#/proc/}
        strays+=("${f%/cmdline}")
    done
    [ ${#strays[@]} -eq 0 ] && return 0
    log "ending php-fpm workers left behind: ${strays[*]}"
    kill -KILL "${strays[@]}" 2>/dev/null || true
}
