#!/usr/bin/env bash
# The private mail servers the end-to-end tests (and scripts/demo.sh) talk to:
# a Postfix (SMTP in: a plain port that offers STARTTLS, and TLS from the first
# byte) and a Dovecot (POP3: a plain port that offers STLS, and TLS from the
# first byte; LMTP delivery, SASL for Postfix), both run from config, queue and
# mail folders under one throwaway folder, on loopback ports only. Every TLS
# port and upgrade shows the same server certificate (localhost, 127.0.0.1),
# signed by a throwaway CA made here (DIR/tls/ca.pem, CA_FILE in stack.env).
# Another SMTP port refuses greetings whose name is not a valid host name or
# address literal, as relays that check it do.
# A small OAuth 2.0 authorization server (authserver.py, plain http on
# loopback) hands out access tokens; the token-only account (TOKEN_USER in
# stack.env) has no password and signs in to POP3 and SMTP only with XOAUTH2 or
# OAUTHBEARER, which Dovecot checks against the server's introspection.
#
#   mailstack.sh start DIR    make DIR's CA, certificate and configs, start both
#                             servers, write DIR/stack.env, wait for all ports
#   mailstack.sh stop DIR     stop only the servers started from DIR
#   mailstack.sh status DIR   exit 0 when both servers from DIR are running
#
# Only mail for the test domain is accepted; every other recipient is refused
# at RCPT. Needs root (Postfix's master must be started by root). Fails with a
# message and a non-zero exit when a server does not come up; its log is in DIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
domain=test.example
password=secret
token_user=tokenlist@$domain

die() { echo "mailstack: $*" >&2; exit 1; }

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# One set of six ports per block of 1000, the first block whose ports are all free.
pick_ports() {
  local base
  for base in 30000 31000 32000 33000 34000 35000 36000 37000 38000 39000; do
    smtp_port=$((base + 25)) smtps_port=$((base + 465))
    pop3_port=$((base + 110)) pop3s_port=$((base + 995))
    helo_port=$((base + 525)) auth_port=$((base + 880))
    if ! port_busy $smtp_port && ! port_busy $smtps_port &&
      ! port_busy $pop3_port && ! port_busy $pop3s_port && ! port_busy $helo_port &&
      ! port_busy $auth_port; then
      return 0
    fi
  done
  die "no free block of loopback ports between 30000 and 39999"
}

fill() { # template output
  sed -e "s|@DIR@|$dir|g" -e "s|@DOMAIN@|$domain|g" \
    -e "s|@SMTP_PORT@|$smtp_port|g" -e "s|@SMTPS_PORT@|$smtps_port|g" \
    -e "s|@POP3_PORT@|$pop3_port|g" -e "s|@POP3S_PORT@|$pop3s_port|g" \
    -e "s|@HELO_PORT@|$helo_port|g" -e "s|@AUTH_PORT@|$auth_port|g" \
    -e "s|@TOKEN_USER@|$token_user|g" \
    -e "s|@MAIL_UID@|$mail_uid|g" -e "s|@MAIL_GID@|$mail_gid|g" \
    -e "s|@INSTANCE@|$instance|g" "$here/$1" >"$2"
}

make_certificates() {
  local tls=$dir/tls
  mkdir -p "$tls"
  [[ -s $tls/server.pem && -s $tls/server.key && -s $tls/ca.pem ]] && return 0
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -sha256 \
    -subj "/CN=Quillpost test CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1 ||
    die "openssl could not make the test CA"
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr" >/dev/null 2>&1 ||
    die "openssl could not make the server key"
  printf '%s\n' "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 30 -sha256 -extfile "$tls/server.ext" \
    -out "$tls/server.pem" >/dev/null 2>&1 || die "openssl could not sign the server certificate"
  chmod 0644 "$tls/ca.pem" "$tls/server.pem"
  chmod 0600 "$tls/ca.key" "$tls/server.key"
}

authserver_pid() {
  local f=$dir/authserver.pid pid
  [[ -s $f ]] || return 1
  pid=$(<"$f")
  kill -0 "$pid" 2>/dev/null && echo "$pid"
}

postfix_running() { postfix -c "$dir/postfix" status >/dev/null 2>&1; }

dovecot_pid() {
  local f=$dir/dovecot/run/master.pid pid
  [[ -s $f ]] || return 1
  pid=$(<"$f")
  kill -0 "$pid" 2>/dev/null && echo "$pid"
}

wait_for_ports() {
  local port tries
  for port in "$@"; do
    for ((tries = 0; tries < 150; tries++)); do
      port_busy "$port" && continue 2
      sleep 0.1
    done
    die "port $port did not open within 15 s; see $dir/postfix.log and $dir/dovecot.log"
  done
}

start() {
  [[ $(id -u) -eq 0 ]] || die "start needs root (Postfix's master runs as root)"
  for tool in postfix postconf dovecot openssl python3; do
    command -v $tool >/dev/null || die "$tool is not installed (scripts/install-deps.sh --test)"
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [[ -s $dir/stack.env ]] && postfix_running && dovecot_pid >/dev/null && authserver_pid >/dev/null; then
    echo "mailstack: already running from $dir"
    return 0
  fi
  stop_servers
  # Stale sockets from an earlier run would make Dovecot wait on them.
  rm -rf "$dir/dovecot/run"

  pick_ports
  # Mail belongs to an unprivileged account: Dovecot will not open mailboxes as root.
  mail_uid=$(id -u nobody) mail_gid=$(id -g nobody)
  instance=qp-mailstack-$(echo "$dir" | md5sum | cut -c1-8)
  chmod 0711 "$dir" # the mail account must be able to reach DIR/mail
  mkdir -p "$dir/postfix" "$dir/spool" "$dir/postfix-data" "$dir/mail" \
    "$dir/dovecot/run" "$dir/dovecot/state"
  chown "$mail_uid:$mail_gid" "$dir/mail"
  chown postfix "$dir/postfix-data"
  chmod 0700 "$dir/mail"
  make_certificates

  fill main.cf.in "$dir/postfix/main.cf"
  fill master.cf.in "$dir/postfix/master.cf"
  fill dovecot.conf.in "$dir/dovecot.conf"
  fill dovecot-oauth2.conf.in "$dir/dovecot-oauth2.conf.ext"
  chmod 0644 "$dir/dovecot-oauth2.conf.ext"
  printf '%s:{PLAIN}%s::::::\n' "$domain" "$password" >"$dir/users"
  chmod 0644 "$dir/users"
  : >"$dir/postfix.log"

  # The authorization server before Dovecot, which asks it about every token.
  : >"$dir/authserver.log"
  chmod 0600 "$dir/authserver.log"
  rm -f "$dir/authserver.pid"
  setsid python3 "$here/authserver.py" --port "$auth_port" --log "$dir/authserver.log" \
    --account "$token_user" --pidfile "$dir/authserver.pid" \
    </dev/null >>"$dir/start.log" 2>&1 &

  # Postfix first: Dovecot puts its LMTP and SASL sockets in Postfix's private/,
  # which "postfix start" creates. Postfix reports its own errors to postfix.log.
  postfix -c "$dir/postfix" start >>"$dir/start.log" 2>&1 ||
    die "Postfix did not start; see $dir/start.log and $dir/postfix.log"
  [[ -d $dir/spool/private ]] || die "Postfix made no private/ folder in $dir/spool"
  dovecot -c "$dir/dovecot.conf" >>"$dir/start.log" 2>&1 ||
    die "Dovecot did not start; see $dir/start.log and $dir/dovecot.log"

  wait_for_ports $smtp_port $smtps_port $pop3_port $pop3s_port $helo_port $auth_port
  local tries
  for ((tries = 0; tries < 150; tries++)); do
    [[ -S $dir/spool/private/dovecot-lmtp && -S $dir/spool/private/auth ]] && break
    sleep 0.1
  done
  [[ -S $dir/spool/private/dovecot-lmtp ]] || die "Dovecot's LMTP socket did not appear"

  cat >"$dir/stack.env" <<EOF
HOST=127.0.0.1
TLS_HOST=localhost
SMTP_PORT=$smtp_port
SMTPS_PORT=$smtps_port
HELO_CHECK_PORT=$helo_port
POP3_PORT=$pop3_port
POP3S_PORT=$pop3s_port
AUTH_SERVER_PORT=$auth_port
TOKEN_USER=$token_user
CA_FILE=$dir/tls/ca.pem
MAIL_ROOT=$dir/mail
DOMAIN=$domain
PASSWORD=$password
POSTFIX_LOG=$dir/postfix.log
DOVECOT_LOG=$dir/dovecot.log
AUTH_SERVER_LOG=$dir/authserver.log
EOF
  echo "mailstack: running from $dir (SMTP $smtp_port, SMTPS $smtps_port, POP3 $pop3_port, POP3S $pop3s_port, auth http $auth_port)"
}

stop_servers() {
  local pid tries
  if [[ -f $dir/postfix/main.cf ]]; then
    postfix -c "$dir/postfix" stop >/dev/null 2>&1 || true
  fi
  if pid=$(dovecot_pid); then
    kill -TERM "$pid" 2>/dev/null || true
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  if pid=$(authserver_pid); then
    kill -TERM "$pid" 2>/dev/null || true
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -f "$dir/authserver.pid"
  fi
  # postfix stop returns before the master has gone: wait for its pid too.
  local f=$dir/spool/pid/master.pid
  if [[ -s $f ]]; then
    pid=$(tr -d ' ' <"$f")
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
}

stop() {
  [[ -d $dir ]] || return 0
  dir=$(cd "$dir" && pwd)
  stop_servers
  rm -f "$dir/stack.env"
  echo "mailstack: stopped $dir"
}

status() {
  [[ -d $dir ]] || die "$dir does not exist"
  dir=$(cd "$dir" && pwd)
  local ok=0
  if postfix_running; then echo "postfix: running"; else echo "postfix: stopped"; ok=1; fi
  if dovecot_pid >/dev/null; then echo "dovecot: running"; else echo "dovecot: stopped"; ok=1; fi
  if authserver_pid >/dev/null; then echo "authserver: running"; else echo "authserver: stopped"; ok=1; fi
  [[ -s $dir/stack.env ]] && cat "$dir/stack.env"
  return $ok
}

[[ $# -eq 2 ]] || die "usage: mailstack.sh start|stop|status DIR"
dir=$2
case $1 in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) die "usage: mailstack.sh start|stop|status DIR" ;;
esac
