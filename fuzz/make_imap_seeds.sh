#!/usr/bin/env bash
# Makes the seed corpus of the IMAP response target: what a server says in a
# session that uploads mail, each seed a first byte (the piece size) and then
# the server's bytes. Usage: fuzz/make_imap_seeds.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_imap_seeds.sh OUTDIR}
mkdir -p "$out"
n=0
seed() {
    n=$((n + 1))
    printf '%b' "$1" > "$out/imap-seed-$n"
}
seed '\x07* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ STARTTLS AUTH=PLAIN] ready.\r\nA0001 OK [CAPABILITY IMAP4rev1 UIDPLUS MULTIAPPEND UTF8=ACCEPT] Logged in\r\n'
seed '\x03* LIST (\\HasNoChildren) "." INBOX\r\n* LIST (\\Noselect) "/" "Caf&AOk- &- Bar"\r\n* LIST () NIL {10}\r\n&ZeVnLIqe-\r\nA0002 OK List completed\r\n'
seed '\x20+ OK\r\nA0003 OK [APPENDUID 1797557092 17] Append completed\r\nA0004 NO [OVERQUOTA] Quota exceeded (mailbox for user is full)\r\n* BYE Server shutting down.\r\n'
seed '\x05* 3 FETCH (UID 7 RFC822.SIZE 1234 FLAGS (\\Seen $Forwarded) INTERNALDATE " 2-Jul-2020 03:04:05 +0200" BODY[] {12}\r\nSubject: x\r\n)\r\n* SEARCH 2 5 9\r\nA0005 OK done\r\n'
seed '\x01* OK [ALERT] System going down\r\nA0006 NO [TRYCREATE] Mailbox does not exist\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* 12 EXISTS\r\n'
echo "fuzz: $n IMAP seeds in $out"
