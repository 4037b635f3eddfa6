#!/usr/bin/env bash
# kestrel-flash --db against a PostgreSQL server of the test's own, started with
# initdb and pg_ctl in a temporary folder (as nobody when run as root).
#   check-database.sh FLASH SAMPLES_DIR
set -u
flash=$1
firmware=$2/kestrel-demo.mot
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ ! -x "$pgbin/initdb" ]; then
  echo "no PostgreSQL server installed (scripts/install-deps installs postgresql-15)"
  exit 77
fi
work=$(mktemp -d) && chmod 755 "$work" && mkdir "$work/pg" || exit 1
as_server=()
[ "$(id -u)" -ne 0 ] || { chown nobody "$work/pg"; as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server() { "${as_server[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -t 30 "$@" >/dev/null; }
start() { server -o "-h 127.0.0.1 -p $port -k ''" start; }
stop() { server -m fast stop; }
trap 'stop 2>/dev/null; rm -rf "$work"' EXIT
echo secret >"$work/pg/pw"
"${as_server[@]}" "$pgbin/initdb" -D "$work/pg/data" -U kestrel --auth=scram-sha-256 --pwfile="$work/pg/pw" \
  -E UTF8 --no-locale >/dev/null || { echo "initdb failed"; exit 1; }
start || { cat "$work/pg/server.log"; exit 1; }
base="postgresql://kestrel:secret@127.0.0.1:$port"
sql() { PGCONNECT_TIMEOUT=5 "$pgbin/psql" -X -q -t -A -F ' ' -v ON_ERROR_STOP=1 "$base/$1" -c "$2"; }
for db in line pair refused units; do sql postgres "CREATE DATABASE $db" || exit 1; done

failed=0
check() {  # NAME EXPECTED SEEN
  if [ "$2" = "$3" ]; then echo "row $1: ok"; else echo "row $1: FAILED (expected $2, seen $3)"; failed=1; fi
}
records() { grep -c '^sha256: ' "$1"; }
flash() {  # LOG DATABASE [OPTIONS...]: one download of the lot L1 into the emulated box
  local log=$1 db=$2 && shift 2
  timeout 60 "$flash" -q --emulate --log "$log" --db "$db" --station S1 --lot L1 "$@" "$firmware" >/dev/null
}

# A row per download, each value as typed: the operator is never read as SQL.
evil="x'); DROP TABLE kestrel_downloads; --"
flash "$work/line.log" "$base/line" --operator "$evil" --repeat 2 2>"$work/err"
check row-per-download-and-per-record "0 2 $evil $(records "$work/line.log") $evil" "$? $(sql line "SELECT count(*),
  min(operator), (SELECT count(*) FROM kestrel_records), (SELECT min(record->>'operator') FROM kestrel_records)
  FROM kestrel_downloads")"
# A box without a serial number has no box and no attempt; the image's hash is the one its record names, the
# firmware's that of the file.
check view-columns "success 0 S1 L1 0 0 $(grep -m1 -o 'image: [0-9]* bytes, sha256 [0-9a-f]*' "$work/line.log" | sed 's/.* //') $(sha256sum "$firmware" | cut -c1-64)" \
  "$(sql line "SELECT outcome, exit_status, station, lot, max(attempt), count(box), max(image_sha256), max(firmware_sha256)
               FROM kestrel_downloads GROUP BY 1, 2, 3, 4")"
timeout 60 "$flash" -q --emulate=corrupt-read-back --log "$work/line.log" --db "$base/line" --lot L1 "$firmware" \
  >/dev/null 2>&1
check failed-download "8 8 Verify data" "$? $(sql line "SELECT exit_status, stage FROM kestrel_downloads
  WHERE exit_status <> 0")"

# The server stopped mid-lot: the downloads go on, their records wait, and the next record sent takes them.
stop
flash "$work/line.log" "$base/line" --repeat 2 2>"$work/err"
check outage-exit-and-said "0 1" "$? $(grep -c 'cannot be reached' "$work/err")"
start
flash "$work/line.log" "$base/line" 2>"$work/err"
check after-outage "6 12 $(records "$work/line.log")" "$(sql line "SELECT (SELECT count(*) FROM kestrel_downloads),
  count(DISTINCT record_sha256), count(*) FROM kestrel_records")"

# Killed with -9 while records wait: --send-log stores what the log holds, once.
stop
coproc endless { exec "$flash" --emulate --repeat 0 --log "$work/killed.log" --db "$base/line" --station S9 \
  --lot L9 "$firmware" 2>/dev/null; }
passed=0
while [ "$passed" -lt 3 ] && IFS= read -r -t 20 line <&"${endless[0]}"; do
  case $line in *"FLASHING SUCCESSFULL"*) passed=$((passed + 1)) ;; esac
done
kill -9 "$endless_PID"; wait "$endless_PID" 2>/dev/null
check killed-after-three 3 "$passed"
start
"$flash" --send-log "$work/killed.log" --db "$base/line" >"$work/out"
check send-log "0 $(records "$work/killed.log") $(grep -c '^record: started' "$work/killed.log")" \
  "$? $(sql line "SELECT count(*), (SELECT count(*) FROM kestrel_downloads WHERE station = 'S9')
                  FROM kestrel_records WHERE station = 'S9'")"
"$flash" --send-log "$work/killed.log" --db "$base/line" >"$work/out"
check send-log-again "sent: 0 records stored, $(records "$work/killed.log") already there" "$(cat "$work/out")"

# Two stations at once into one log and a new database: the schema is made once, every record stored once,
# and the report from the database is the report from the log.
for s in A B; do
  timeout 60 "$flash" -q --emulate --repeat 4 --log "$work/pair.log" --db "$base/pair" --station "$s" --lot L2 \
    "$firmware" >/dev/null 2>&1 &
done
wait
check two-stations "4 4 $(records "$work/pair.log")" "$(sql pair "SELECT (SELECT count(*) FROM kestrel_downloads
  WHERE station = 'A'), (SELECT count(*) FROM kestrel_downloads WHERE station = 'B'), count(*) FROM kestrel_records")"
"$flash" --report "$work/pair.log" --csv "$work/log.csv" >"$work/log.txt"
"$flash" --report "$base/pair" --csv "$work/db.csv" >"$work/db.txt"
check report-equal "" "$(diff "$work/log.txt" "$work/db.txt"; diff "$work/log.csv" "$work/db.csv")"
"$flash" --report "$work/line.log" --lot L1 --since 2000-01-01 >"$work/log.txt"
"$flash" --report "$base/line" --lot L1 --since 2000-01-01 >"$work/db.txt"
check report-lot-equal "" "$(diff "$work/log.txt" "$work/db.txt")"

# Two logs in one database: each chain is checked from its own start.
"$flash" --report "$base/line" >"$work/db.txt"
check two-logs-intact "0 chain intact: $(($(records "$work/line.log") + $(records "$work/killed.log"))) records" \
  "$? $(head -1 "$work/db.txt")"

# --db without --log: the outbox is a log of the station's state.
XDG_STATE_HOME=$work/state timeout 60 "$flash" -q --emulate --db "$base/pair" --station C --lot L3 "$firmware" \
  >/dev/null 2>&1
check outbox-in-state "0 2 2" "$? $(records "$work/state/kestrel/records.log") $(sql pair "SELECT count(*)
  FROM kestrel_records WHERE station = 'C'")"

# A schema of the first version, before the view and the labels' index: a newer tool brings it up to date.
sql pair "DROP VIEW kestrel_downloads; DROP INDEX kestrel_records_label; UPDATE kestrel_schema SET version = 1"
flash "$work/pair.log" "$base/pair" 2>/dev/null
check migrated "3 10" "$(sql pair "SELECT max(version), (SELECT count(*) FROM kestrel_downloads) FROM kestrel_schema")"

# A record changed in the database breaks the report's chain.
sql pair "UPDATE kestrel_records SET text = convert_to(replace(convert_from(text, 'UTF8'), 'exit 0,', 'exit 5,'), 'UTF8')
          WHERE id = (SELECT max(id) FROM kestrel_records)"
"$flash" --report "$base/pair" >"$work/db.txt"
check changed-record "1 1" "$? $(grep -c 'chain broken at record' "$work/db.txt")"

# Serial numbers from one sequence for every station, in blocks of 3 kept beside each station's log.
unit() {  # STATION [OPTIONS...]: one download into the emulated box, its records in the log STATION.log
  local name=$1 && shift
  timeout 60 "$flash" --emulate --log "$work/$name.log" --db "$base/units" --station "$name" --lot L4 "$@" "$firmware"
}
serials=(--serial-at 0xE1000 --serial-counter db:units --serial-block 3)
for s in A B; do unit "$s" --repeat 4 "${serials[@]}" >/dev/null 2>&1 & done
wait
taken() { grep -h '^serial: [0-9]' "$@" | sort -u | wc -l; }
check serials-two-stations "4 4 8" "$(taken "$work/A.log") $(taken "$work/B.log") $(taken "$work/A.log" "$work/B.log")"

# A label that passed at one station is refused at another; with the server down, the station's own log decides.
unit A --label LBL-1 >/dev/null 2>&1
unit B --label LBL-1 >/dev/null 2>"$work/err"
check label-passed-elsewhere "12 1" "$? $(grep -c 'LBL-1 passed already in the database' "$work/err")"
stop
unit B --label LBL-1 >/dev/null 2>&1
check label-without-database 0 "$?"

# The server down: the line goes on with the 2 numbers left of its second block, then refuses the box it has
# no number for.
unit A --repeat 3 "${serials[@]}" >"$work/out" 2>"$work/err"
check block-through-outage "10 2 1 10" "$? $(grep -c 'FLASHING SUCCESSFULL' "$work/out") $(grep -c \
  'block is used up and the database cannot be reached' "$work/err") $(taken "$work/A.log" "$work/B.log")"
start

# Refused before any box: a wrong password, and a schema the role may not make.
flash "$work/refused.log" "postgresql://kestrel:wrong@127.0.0.1:$port/refused" 2>"$work/err"
check wrong-password "2 0" "$? $(cat "$work/refused.log" 2>/dev/null | wc -l)"
sql refused "CREATE ROLE reader LOGIN PASSWORD 'secret'" || exit 1
flash "$work/refused.log" "postgresql://reader:secret@127.0.0.1:$port/refused" 2>"$work/err"
check schema-not-made "2 0" "$? $(cat "$work/refused.log" 2>/dev/null | wc -l)"
exit $failed
