#!/bin/sh
# The Xray core's command line over a V2Ray 4 core (Debian's v2ray package), so that the
# client's own engine runs a real core in the tests. V2Ray 4 takes the configuration Xray is
# given as it is; only the command lines differ:
#   run -c FILE                    v2ray -config FILE (V2Ray 4 has flags, not subcommands)
#   version                        v2ray -version
#   api statsquery --server=ADDR   v2ctl api --server=ADDR StatsService.QueryStats, whose
#                                  protobuf text is printed as the JSON Xray prints
# v2ray and v2ctl are taken from the PATH. The core is exec'd: the engine's terminate signal
# and process id are the core's own.
set -eu

usage() {
    echo "usage: $0 run -c FILE | version | api statsquery --server=HOST:PORT" >&2
    exit 2
}

case "${1-}" in
run)
    if [ $# -ne 3 ] || [ "$2" != -c ]; then usage; fi
    exec v2ray -config "$3"
    ;;
version)
    exec v2ray -version
    ;;
api)
    if [ $# -ne 3 ] || [ "$2" != statsquery ]; then usage; fi
    case "$3" in --server=*) ;; *) usage ;; esac
    answer=$(v2ctl api "$3" StatsService.QueryStats 'pattern: "" reset: false')
    # stat: <  name: "inbound>>>api>>>traffic>>>uplink"  value: 175  >  (value left out at 0)
    printf '%s\n' "$answer" | awk '
        BEGIN { printf "{\"stat\":["; count = 0; name = ""; value = "" }
        $1 == "name:" { name = $2 }
        $1 == "value:" { value = $2 }
        $1 == ">" {
            printf "%s{\"name\":%s", (count++ ? "," : ""), name
            if (value != "") printf ",\"value\":%s", value
            printf "}"
            name = ""; value = ""
        }
        END { print "]}" }'
    ;;
*)
    usage
    ;;
esac
