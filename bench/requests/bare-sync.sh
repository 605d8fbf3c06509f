#!/usr/bin/env bash
# A bare ActiveSync client: the FolderSyncs and Sync rounds of a first
# synchronisation of the Inbox, with curl, the replies thrown away but for
# their keys; prints the rounds and the seconds the server took to answer
# them all (curl's, without this script's own tools) and the first FolderSync's
# share of that. Usage: bare-sync.sh URL USER PASSWORD DEVICE_ID [FOLDER [CLASS]]
# (FOLDER: the display name of a folder to sync instead of the Inbox; CLASS:
# Email, the default, Calendar or Contacts, the folder's kind, asked with the
# options the daemon gives that kind)
set -eu
url=$1 user=$2 password=$3 device=$4 folder=${5:-} class=${6:-Email}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

post() { # command, xml body -> decoded reply in $work/reply.xml
    printf '%s' "$2" > "$work/request.xml"
    xml2wbxml -v 1.3 -o "$work/request.wbxml" "$work/request.xml" >/dev/null 2>&1
    curl -s -w '%{time_total}\n' -u "$user:$password" -H 'Content-Type: application/vnd.ms-sync.wbxml' \
        -H 'MS-ASProtocolVersion: 14.1' -H 'X-MS-PolicyKey: 0' \
        --data-binary "@$work/request.wbxml" -o "$work/reply.wbxml" \
        "$url?Cmd=$1&User=$user&DeviceId=$device&DeviceType=Bench" >>"$work/times"
    wbxml2xml -l ACTIVESYNC -o "$work/reply.xml" "$work/reply.wbxml" >/dev/null 2>&1 || : > "$work/reply.xml"
}
value() { sed -n "s:.*<$1>\([^<]*\)</$1>.*:\1:p" "$work/reply.xml" | head -n 1; }

head='<?xml version="1.0" encoding="utf-8"?><!DOCTYPE ActiveSync PUBLIC "-//MICROSOFT//DTD ActiveSync//EN" "http://www.microsoft.com/">'
post FolderSync "$head<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>"
tr -d '\n' < "$work/reply.xml" | sed 's:<Add>:\n<Add>:g' > "$work/folders"
pick='<Type>2</Type>'
[ -n "$folder" ] && pick="<DisplayName>$folder</DisplayName>"
# A calendar's name is its tasks folder's too.
case $class in
    Calendar) kind='<Type>\(8\|13\)</Type>' ;;
    Contacts) kind='<Type>\(9\|14\)</Type>' ;;
    *) kind= ;;
esac
inbox=$(grep "$pick" "$work/folders" | grep "$kind" | sed -n 's:.*<ServerId>\([^<]*\)</ServerId>.*:\1:p' | head -n 1)
key=$(value SyncKey)
post FolderSync "$head<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>$key</SyncKey></FolderSync>"

collection() { # key, inner
    echo "$head<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>$1</SyncKey><CollectionId>$inbox</CollectionId>$2</Collection></Collections></Sync>"
}
post Sync "$(collection 0 '<DeletesAsMoves>0</DeletesAsMoves><GetChanges>0</GetChanges>')"
key=$(value SyncKey)
rounds=1
case $class in
    Calendar) options='<DeletesAsMoves>1</DeletesAsMoves><GetChanges>1</GetChanges><Options><FilterType>0</FilterType><Conflict>1</Conflict><BodyPreference xmlns="AirSyncBase:"><Type>1</Type></BodyPreference></Options>' ;;
    Contacts) options='<DeletesAsMoves>0</DeletesAsMoves><GetChanges>1</GetChanges><Options><Conflict>1</Conflict><BodyPreference xmlns="AirSyncBase:"><Type>1</Type></BodyPreference></Options>' ;;
    *) options='<DeletesAsMoves>0</DeletesAsMoves><GetChanges>1</GetChanges><Options><FilterType>0</FilterType><Conflict>1</Conflict><MIMESupport>1</MIMESupport><MIMETruncation>0</MIMETruncation><BodyPreference xmlns="AirSyncBase:"><Type>1</Type></BodyPreference><BodyPreference xmlns="AirSyncBase:"><Type>2</Type></BodyPreference></Options>' ;;
esac
while :; do
    post Sync "$(collection "$key" "$options")"
    rounds=$((rounds + 1))
    next=$(value SyncKey)
    [ -n "$next" ] && key=$next
    grep -q '<MoreAvailable' "$work/reply.xml" || break
done
# hierarchy: the first FolderSync's share of the answer, the account's set-up.
echo "rounds=$rounds hierarchy=$(head -n 1 "$work/times")" \
    "answer=$(awk '{ s += $1 } END { printf "%.3f", s }' "$work/times")"
