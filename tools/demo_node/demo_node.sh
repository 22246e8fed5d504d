#!/usr/bin/env bash
# A local IKEv2 node for `scripts/run`, so that a person who only runs that
# command can really accelerate a game:
#
#   [this machine]  orvdemo0 10.231.0.1/24 ──── veth ────┐
#   [namespace "orvane-demo"]                            │
#                   orvdemo1 10.231.0.2/24 ──────────────┘  charon responder
#                   lo 10.232.0.5: the "game server", reachable from the
#                   client only through the tunnel (range 10.232.0.0/24)
#
#   demo_node.sh start BUILD   cleans what an earlier run left, brings the node
#                              up, makes the client's program folder BUILD/run/bin
#                              (the build's programs, the node's authority as the
#                              certificate the client trusts) and writes the
#                              stand-in's switches to BUILD/run/node/scenario.args
#   demo_node.sh stop BUILD    after the client has ended: ends a tunnel the client
#                              left up, the node's processes, and removes the
#                              namespace, the veth pair and BUILD/run/node
#
# start exits 2 with one line on standard error when the node cannot be had
# here (not root, no strongSwan); the run then goes on without it.
# The node accepts the tunnel account of every user of the stand-in's
# fixtures ("radius_prefix" + user name, with the user's password).
set -euo pipefail

readonly NS=orvane-demo
readonly HOST_LINK=orvdemo0
readonly NODE_LINK=orvdemo1
readonly HOST_ADDRESS=10.231.0.1/24
readonly NODE_IP=10.231.0.2
readonly GAME_SERVER=10.232.0.5
readonly GAME_RANGE=10.232.0.0/24
readonly POOL=10.233.0.0/24
readonly NODE_ID=901
readonly NODE_NAME="本地测试节点"
readonly CHARON=/usr/lib/ipsec/charon
readonly SWANCTL=/usr/sbin/swanctl
readonly IP=/bin/ip

here=$(cd "$(dirname "$0")" && pwd)
readonly FIXTURES="$here/../devservice/fixtures"

usage() {
  echo "usage: $0 start|stop BUILD_FOLDER" >&2
  exit 64
}

# Why the node cannot run here, or nothing when it can.
missing() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "not running as root (a network namespace and a tunnel need it)"
  elif [ ! -x "$CHARON" ] || [ ! -x "$SWANCTL" ]; then
    echo "strongSwan's charon and swanctl are not installed (bash scripts/setup installs them)"
  elif [ ! -c /dev/net/tun ]; then
    echo "there is no /dev/net/tun"
  else
    local tool
    for tool in openssl python3 "$IP"; do
      command -v "$tool" >/dev/null 2>&1 || {
        echo "$tool is not installed"
        return
      }
    done
  fi
}

# A client killed while its tunnel was up (Ctrl+C) leaves its own charon
# behind, holding the tunnel device and the game's routes. The client records
# that charon (PID, start time, program) in its runtime folder; only the very
# process of the record is ended.
end_client_tunnel() {
  local runtime=/run/orvane-client record pid start program stat rest fields
  if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then runtime=$XDG_RUNTIME_DIR; fi
  record="$runtime/strongswan/charon.record"
  [ -f "$record" ] || return 0
  { read -r pid && read -r start && read -r program; } <"$record" || return 0
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 0
  rest=${stat##*) }
  read -ra fields <<<"$rest"
  [ "${fields[19]:-}" = "$start" ] && [ "$(readlink "/proc/$pid/exe")" = "$program" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    [ -d "/proc/$pid" ] || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop() {
  local build=$1 pid left
  if [ -e "/run/netns/$NS" ]; then
    # Everything in the namespace is the node's: its charon and nothing else.
    for pid in $("$IP" netns pids "$NS" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 1 50); do
      left=$("$IP" netns pids "$NS" 2>/dev/null || true)
      [ -z "$left" ] && break
      sleep 0.1
    done
    for pid in $("$IP" netns pids "$NS" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    "$IP" netns del "$NS" 2>/dev/null || true
  fi
  # The host end goes with its peer; a half-made pair may be left otherwise.
  "$IP" link del "$HOST_LINK" 2>/dev/null || true
  rm -rf -- "$build/run/node"
}

# The strongSwan settings of the node, with one EAP secret per fixture user.
write_settings() {
  local folder=$1
  cat >"$folder/strongswan.conf" <<EOF
charon {
    load_modular = no
    load = random nonce openssl pem pkcs1 pkcs8 x509 constraints kdf pubkey kernel-libipsec kernel-netlink socket-default vici eap-identity eap-mschapv2 attr
    filelog {
        stderr {
            default = 1
        }
    }
    plugins {
        vici {
            socket = unix://$folder/node.vici
        }
    }
}
swanctl {
    socket = unix://$folder/node.vici
}
EOF
  (
    umask 077
    cat >"$folder/swanctl.conf" <<EOF
connections {
    gateway {
        version = 2
        pools = clients
        encap = yes
        send_certreq = no
        local {
            auth = pubkey
            certs = server.crt
            id = $NODE_IP
        }
        remote {
            auth = eap-mschapv2
            eap_id = %any
        }
        children {
            gateway {
                local_ts = 0.0.0.0/0
            }
        }
    }
}
pools {
    clients {
        addrs = $POOL
    }
}
EOF
    python3 - "$FIXTURES" >>"$folder/swanctl.conf" <<'EOF'
import json, re, sys
folder = sys.argv[1]
prefix = json.load(open(folder + "/service.json", encoding="utf-8"))["radius_prefix"]
print("secrets {")
for n, user in enumerate(json.load(open(folder + "/users.json", encoding="utf-8"))):
    account, secret = prefix + user["username"], user["password"]
    # swanctl reads these inside double quotes: anything that could end the
    # string or the section is not written at all.
    if not all(re.fullmatch(r'[^"\\{}\n\r]+', v) for v in (account, secret)):
        print("demo_node: user %d skipped, its name or password has characters "
              "the node's settings cannot carry" % n, file=sys.stderr)
        continue
    print('    eap-user%d {\n        id = "%s"\n        secret = "%s"\n    }' % (n, account, secret))
print("}")
EOF
  )
}

# The stand-in's switches, one --scenario argument a line: every area of the
# fixture catalogue answers with this node, and its route list is the game
# server's range.
write_scenario() {
  python3 - "$FIXTURES" "$NODE_ID" "$NODE_NAME" "$NODE_IP" "$GAME_RANGE" <<'EOF'
import json, sys
folder, node_id, name, ip, game_range = sys.argv[1:]
areas = set(json.load(open(folder + "/lines.json", encoding="utf-8"))["areas"])
for game in json.load(open(folder + "/games.json", encoding="utf-8")):
    areas.update(str(area["id"]) for area in game.get("server") or [])
node = {"id": int(node_id), "name": name, "ip": ip, "area": "中国", "port": 0}
smart = {"ip": ip, "port": 0, "is_alone": 0, "list": [{"ip": ip, "area": "中国", "port": 0}]}
for key, value in (("server_lines", [node]), ("smart_lines", smart), ("route_tables", [game_range])):
    print(key + "=" + json.dumps({area: value for area in sorted(areas)}, ensure_ascii=False,
                                 separators=(",", ":")))
EOF
}

# A throwaway authority and the node's certificate, its address as subjectAltName.
make_certificates() {
  local folder=$1 sub
  for sub in x509 private x509ca x509ocsp x509aa x509ac x509crl pubkey rsa ecdsa bliss pkcs8 pkcs12; do
    mkdir -p "$folder/$sub"
  done
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyAgreement" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:$NODE_IP" >"$folder/server.ext"
  (
    umask 077
    openssl req -x509 "${ec[@]}" -keyout "$folder/ca.key" -out "$folder/ca.crt" -days 7 \
      -subj "/CN=orvane local node authority" &&
      openssl req "${ec[@]}" -keyout "$folder/private/server.key" -out "$folder/server.csr" \
        -subj "/CN=$NODE_IP" &&
      openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.crt" -CAkey "$folder/ca.key" \
        -CAcreateserial -out "$folder/x509/server.crt" -days 7 -extfile "$folder/server.ext"
  ) >"$folder/openssl.log" 2>&1
  chmod 644 "$folder/ca.crt"
}

make_namespace() {
  "$IP" netns add "$NS" &&
    "$IP" link add "$HOST_LINK" type veth peer name "$NODE_LINK" netns "$NS" &&
    "$IP" addr add "$HOST_ADDRESS" dev "$HOST_LINK" &&
    "$IP" link set "$HOST_LINK" up &&
    "$IP" -n "$NS" addr add "$NODE_IP/24" dev "$NODE_LINK" &&
    "$IP" -n "$NS" link set "$NODE_LINK" up &&
    "$IP" -n "$NS" link set lo up &&
    "$IP" -n "$NS" addr add "$GAME_SERVER/32" dev lo
}

start_charon() {
  local folder=$1
  # ip netns exec gives the node a mount namespace of its own; a tmpfs on its
  # /run keeps this charon's PID file away from the client's. setsid: the
  # node ends when the run tears it down, not on the terminal's Ctrl+C.
  # shellcheck disable=SC2016 # expanded by the inner shell
  setsid "$IP" netns exec "$NS" /bin/sh -c \
    'mount -t tmpfs orvdemo /run && exec env STRONGSWAN_CONF="$1/strongswan.conf" "$2"' \
    node "$folder" "$CHARON" </dev/null >"$folder/charon.log" 2>&1 &
  for _ in $(seq 1 200); do
    [ -S "$folder/node.vici" ] && break
    sleep 0.1
  done
  [ -S "$folder/node.vici" ] &&
    env STRONGSWAN_CONF="$folder/strongswan.conf" SWANCTL_DIR="$folder" \
      "$SWANCTL" --load-all --file "$folder/swanctl.conf" >"$folder/swanctl.log" 2>&1
}

# The client's program folder: the build's programs linked in, the client
# itself copied (it finds its folder through /proc/self/exe, which a link
# would resolve to the build's), and the node's authority as the gateway
# certificate resource. Settings, log and temp files stay here across runs.
make_program_folder() {
  local bin=$1 own=$2 authority=$3 entry name
  mkdir -p "$own"
  for entry in "$bin"/* "$bin"/.[!.]*; do
    [ -e "$entry" ] || continue
    name=$(basename "$entry")
    case "$name" in
      orvane.ini | client.log | client.log.* | temp | strongswan | resources | orvane-client) ;;
      *) ln -sfn "$entry" "$own/$name" ;;
    esac
  done
  cp -f "$bin/orvane-client" "$own/orvane-client.new"
  mv -f "$own/orvane-client.new" "$own/orvane-client"
  rm -rf -- "$own/resources"
  mkdir -p "$own/resources/cert"
  for entry in "$bin/resources"/*; do
    [ "$(basename "$entry")" = cert ] || ln -sfn "$entry" "$own/resources/$(basename "$entry")"
  done
  for entry in "$bin/resources/cert"/*; do
    ln -sfn "$entry" "$own/resources/cert/$(basename "$entry")"
  done
  rm -f "$own/resources/cert/110"
  cp "$authority" "$own/resources/cert/110"
}

start() {
  local build=$1 why folder
  why=$(missing)
  if [ -n "$why" ]; then
    echo "run: acceleration will not find a node: $why" >&2
    exit 2
  fi
  build=$(cd "$build" && pwd)
  stop "$build"
  folder="$build/run/node"
  mkdir -p "$folder"
  chmod 700 "$folder"
  if ! make_certificates "$folder"; then
    echo "run: acceleration will not find a node: openssl could not make its certificates" \
      "(see $folder/openssl.log)" >&2
    exit 1
  fi
  write_settings "$folder"
  if ! make_namespace; then
    stop "$build"
    echo "run: acceleration will not find a node: its network namespace could not be made" >&2
    exit 1
  fi
  if ! start_charon "$folder"; then
    echo "run: acceleration will not find a node: its charon did not come up" >&2
    cat "$folder/charon.log" "$folder/swanctl.log" >&2 2>/dev/null || true
    stop "$build"
    exit 1
  fi
  make_program_folder "$build/bin" "$build/run/bin" "$folder/ca.crt"
  write_scenario >"$folder/scenario.args"
  echo "run: local test node \"$NODE_NAME\" ($NODE_IP) is up in namespace $NS;" \
    "every game area uses it, its game server $GAME_SERVER answers through the tunnel"
}

[ $# -eq 2 ] || usage
case "$1" in
  start) start "$2" ;;
  stop)
    # The run's client has ended by now: its tunnel goes before the node.
    end_client_tunnel
    stop "$(cd "$2" && pwd)"
    ;;
  *) usage ;;
esac
