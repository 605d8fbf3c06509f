#!/usr/bin/env bash
# A calendar or address book of a benchmark's own on the loopback SOGo
# server, over CalDAV/CardDAV, kept apart from the collections tests use.
#
#   dav-collection.sh make   DAV USER PASSWORD events|contacts NAME COUNT
#       creates the collection NAME and fills it with COUNT events (one a
#       day-hour from tomorrow on) or contacts, several uploads at a time
#       over kept-alive connections. ActiveSync does not show it yet.
#   dav-collection.sh show   SOGO USER PASSWORD events|contacts NAME
#       lets ActiveSync show it (SOGo's "synchronize" setting of the folder).
#   dav-collection.sh edit   DAV USER PASSWORD events|contacts NAME I COUNT
#       stores item I of the COUNT again, its text changed, as another client
#       edits it.
#   dav-collection.sh remove DAV USER PASSWORD PREFIX
#       removes the user's calendars and address books whose name starts
#       with PREFIX, with their items.
#
# DAV is the server's DAV root (EAS_DAV_URL), SOGO its own address
# (EAS_SOGO_URL: its web login's reply headers are too large for the proxy).
set -euo pipefail
action=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

home() { # events|contacts -> the collection's parent
    case $1 in
        events) echo Calendar ;;
        contacts) echo Contacts ;;
        *) echo "dav-collection: not a kind: $1" >&2; exit 2 ;;
    esac
}

status() { # expected-codes... -- curl arguments
    local expected=() code
    while [ "$1" != -- ]; do expected+=("$1"); shift; done
    shift
    code=$(curl -sS -o "$work/reply" -w '%{http_code}' "$@")
    [[ " ${expected[*]} " == *" $code "* ]] && return 0
    echo "dav-collection: $* -> HTTP $code: $(head -c 300 "$work/reply")" >&2
    return 1
}

item() { # kind i count note -> item i's text in $work/item-i, its address in $url
    local kind=$1 i=$2 count=$3 note=$4 day hour
    if [ "$kind" = events ]; then
        printf -v day '%(%Y%m%d)T' $((day0 + (i / 8 + 1) * 86400))
        hour=$(printf '%02d' $((8 + i % 8)))
        printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tessaril-eas//bench//EN\r\nBEGIN:VEVENT\r\nUID:bench-event-%d\r\nDTSTAMP:%sT000000Z\r\nDTSTART:%sT%s0000Z\r\nDTEND:%sT%s3000Z\r\nSUMMARY:Bench event %d%s\r\nLOCATION:Room %d\r\nDESCRIPTION:Bench event %d of %d\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' \
            "$i" "$day" "$day" "$hour" "$day" "$hour" "$i" "$note" "$((i % 40))" "$i" "$count" >"$work/item-$i"
        url="$base/bench-event-$i.ics"
    else
        printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//tessaril-eas//bench//EN\r\nUID:bench-contact-%d\r\nN:Contact%d;Bench;;;\r\nFN:Bench Contact%d%s\r\nEMAIL;TYPE=work:bench.contact%d@example.test\r\nTEL;TYPE=cell:+1555%07d\r\nORG:Bench Corp\r\nEND:VCARD\r\n' \
            "$i" "$i" "$i" "$note" "$i" "$i" >"$work/item-$i"
        url="$base/bench-contact-$i.vcf"
    fi
}

make_items() { # kind count -> a curl configuration of uploads in $work/uploads
    local kind=$1 count=$2 i
    : >"$work/uploads"
    for ((i = 1; i <= count; i++)); do
        item "$kind" "$i" "$count" ""
        printf 'upload-file = "%s"\nurl = "%s"\n' "$work/item-$i" "$url" >>"$work/uploads"
        printf 'output = "/dev/null"\nwrite-out = "%%{http_code}\\n"\n' >>"$work/uploads"
    done
}

type_of() { # events|contacts -> the items' content type
    if [ "$1" = events ]; then echo 'text/calendar; charset=utf-8'; else echo 'text/vcard; charset=utf-8'; fi
}

# The items' days count from today (UTC).
export TZ=UTC
day0=$(date -u +%s)

case $action in
    make)
        dav=$2 user=$3 password=$4 kind=$5 name=$6 count=$7
        base=$dav/$user/$(home "$kind")/$name
        if [ "$kind" = events ]; then
            status 201 -- -u "$user:$password" -X MKCALENDAR "$base/"
        else
            status 201 -- -u "$user:$password" -X MKCOL "$base/"
        fi
        make_items "$kind" "$count"
        # A few at a time: the server's workers serve other clients too.
        curl -sS --no-progress-meter --parallel --parallel-max 4 -u "$user:$password" -H "Content-Type: $(type_of "$kind")" \
            -K "$work/uploads" >"$work/codes"
        stored=$(grep -c '^20[01]' "$work/codes" || true)
        if [ "$stored" != "$count" ]; then
            echo "dav-collection: $stored of $count stored: $(grep -v '^20[01]' "$work/codes" | sort | uniq -c | tr '\n' ' ')" >&2
            exit 1
        fi
        ;;
    edit)
        dav=$2 user=$3 password=$4 kind=$5 name=$6 i=$7 count=$8
        base=$dav/$user/$(home "$kind")/$name
        item "$kind" "$i" "$count" " (edited)"
        status 200 201 204 -- -u "$user:$password" -X PUT -H "Content-Type: $(type_of "$kind")" \
            --data-binary "@$work/item-$i" "$url"
        ;;
    show)
        sogo=$2 user=$3 password=$4 kind=$5 name=$6
        status 200 -- -c "$work/cookies" -H 'Content-Type: application/json' \
            --data "{\"userName\":\"$user\",\"password\":\"$password\"}" "$sogo/connect"
        token=$(awk '$6 == "XSRF-TOKEN" { print $7 }' "$work/cookies")
        status 200 204 -- -b "$work/cookies" -H "X-XSRF-TOKEN: $token" -H 'Content-Type: application/json' \
            --data '{"synchronize":1}' "$sogo/so/$user/$(home "$kind")/$name/save"
        ;;
    remove)
        dav=$2 user=$3 password=$4 prefix=$5
        origin=$(grep -o '^[a-z]*://[^/]*' <<<"$dav")
        for parent in Calendar Contacts; do
            status 207 -- -u "$user:$password" -X PROPFIND -H 'Depth: 1' "$dav/$user/$parent/"
            { grep -o "<[^>]*href>[^<]*/$parent/$prefix[^/<]*/</[^>]*href>" "$work/reply" || true; } |
                sed 's/<[^>]*>//g' | sort -u >"$work/hrefs"
            while read -r href; do
                status 200 204 404 -- -u "$user:$password" -X DELETE "$origin$href"
            done <"$work/hrefs"
        done
        ;;
    *)
        echo "dav-collection: unknown action $action" >&2
        exit 2
        ;;
esac
