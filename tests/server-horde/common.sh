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
PING_MAX=${EAS_HORDE_PING_MAX:-900}
PHP_VERSION=8.2
SERVER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

FPM_PIDFILE=$STATE/run/php-fpm.pid
NGINX_PIDFILE=$STATE/run/nginx.pid
ALL_PIDFILES=("$FPM_PIDFILE" "$NGINX_PIDFILE")
PORT_TABLE=("$HTTP_PORT nginx /nginx$" "$HTTPS_PORT nginx /nginx$")

log() { printf '[eas-horde] %s\n' "$*"; }
die() { printf '[eas-horde] ERROR: %s\n' "$*" >&2; exit 1; }
