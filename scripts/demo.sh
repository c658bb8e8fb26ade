#!/usr/bin/env bash
# The demo for a machine without a display: a list answering its first member,
# with nothing set up by hand. Starts the project's private mail servers (the
# ones the tests use, tests/mailstack/mailstack.sh), configures a demo list
# against them in the program directory (Quillpost /CONFIGURE), starts
# Quillpost /HEADLESS, sends "Subscribe" from a demo member, prints the reply
# that arrives in the member's mailbox and keeps serving until Ctrl+C (SIGINT)
# or SIGTERM, which stop Quillpost and the mail servers it started.
#
#   scripts/demo.sh [PROGRAM_DIR]     default: build/bin (built by scripts/build.sh)
#
# QP_MAILSTACK_DIR: a mail stack already running from there is used (and left
# running); otherwise one is started in a fresh folder under /tmp and removed
# at the end. QP_DEMO_WAIT: seconds to wait for the reply (default 120).
# Fails (status 1) when a configuration is already complete in PROGRAM_DIR,
# a step does not come through, or no reply arrives in time; everything
# started is stopped either way. The mail servers need root: sudo is used
# when not run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${QP_BUILD_DIR:-$root/build}/bin}
bin=$(cd "$bin" && pwd)
program=$bin/Quillpost
stack=$root/tests/mailstack/mailstack.sh
wait_for_reply=${QP_DEMO_WAIT:-120}
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

die() { echo "demo: $*" >&2; exit 1; }

[[ -x $program ]] || die "$program is missing; build first (scripts/build.sh)"
if grep -A1 -i '<configcompleted>' "$bin/QP.CFG" 2>/dev/null | grep -qi 'value="true"'; then
  die "$bin already holds a configuration; the demo only runs where there is none"
fi

stack_dir=${QP_MAILSTACK_DIR:-}
own_stack=0
qp_pid=""

cleanup() {
  trap - INT TERM EXIT
  if [[ -n $qp_pid ]] && kill -0 "$qp_pid" 2>/dev/null; then
    kill -TERM "$qp_pid" 2>/dev/null || true
    wait "$qp_pid" 2>/dev/null || true
  fi
  if ((own_stack)); then
    $SUDO "$stack" stop "$stack_dir" >/dev/null 2>&1 || true
    $SUDO rm -rf -- "$stack_dir"
    echo "demo: stopped Quillpost and the mail servers."
  else
    echo "demo: stopped Quillpost."
  fi
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# The mail servers: reuse a running stack, or start one of our own.
if [[ -n $stack_dir && -s $stack_dir/stack.env ]] && $SUDO "$stack" status "$stack_dir" >/dev/null 2>&1; then
  echo "demo: using the mail servers running from $stack_dir"
  tag="-$$" # the stack may hold earlier demos' mail
else
  stack_dir=$(mktemp -d /tmp/quillpost-demo.XXXXXX)
  own_stack=1
  tag=""
  echo "demo: starting the private mail servers in $stack_dir"
  $SUDO "$stack" start "$stack_dir" >/dev/null
fi
while IFS='=' read -r key value; do
  case $key in
    HOST | SMTP_PORT | POP3_PORT | CA_FILE | MAIL_ROOT | DOMAIN | PASSWORD) printf -v "$key" '%s' "$value" ;;
  esac
done <"$stack_dir/stack.env"
list=demo-list$tag@$DOMAIN
member=demo-member$tag@$DOMAIN
# The servers' certificate comes from the stack's own authority.
export QUILLPOST_CA_FILE=$CA_FILE

echo "demo: configuring the list $list in $bin"
if ! "$program" /CONFIGURE <<CFG | sed 's/^/  /'; then
blognameedit.Text=Demo List
blogauthoredit.Text=Quillpost Demo
POP3hostedit.Text=$HOST
pop3portedit.Text=$POP3_PORT
pop3usernameedit.Text=$list
pop3passwordedit.Text=$PASSWORD
smtphostedit.Text=$HOST
smtpportedit.Text=$SMTP_PORT
smtpauthenticationbox.Text=Login
smtpusernameedit.Text=$list
smtppasswordedit.Text=$PASSWORD
smtpfromaddress.Text=$list
defaultmodeedit.Text=Text only
automatedmailcheck.Checked=True
Seconds.Value=30
runonstartup.Checked=False
CFG
  die "the configuration failed"
fi

# Quillpost itself, its log lines shown indented (the indenting outlives a
# Ctrl+C so that the last lines still show).
"$program" /HEADLESS 2> >(
  trap '' INT
  exec sed -u 's/^/  | /' >&2
) &
qp_pid=$!
for ((i = 0; i < 300; i++)); do
  grep -q "Quillpost Started." "$bin/qpl.log" 2>/dev/null && break
  kill -0 "$qp_pid" 2>/dev/null || die "Quillpost /HEADLESS ended at start"
  sleep 0.1
done
grep -q "Quillpost Started." "$bin/qpl.log" || die "Quillpost /HEADLESS did not start"
echo "demo: Quillpost /HEADLESS is running (pid $qp_pid)"

# The member writes "Subscribe" to the list, through the same SMTP server.
smtp_reply() {
  local line
  while IFS= read -r -t 10 line <&3; do
    line=${line%$'\r'}
    [[ ${line:3:1} == "-" ]] && continue
    reply=$line
    return 0
  done
  reply=""
}
smtp() { # line expected-code
  [[ -n $1 ]] && printf '%s\r\n' "$1" >&3
  smtp_reply
  [[ ${reply:0:3} == "$2" ]] || die "the SMTP server answered \"$reply\" to \"${1:-the connection}\""
}
exec 3<>"/dev/tcp/$HOST/$SMTP_PORT"
smtp "" 220
smtp "EHLO demo-member" 250
smtp "MAIL FROM:<$member>" 250
smtp "RCPT TO:<$list>" 250
smtp "DATA" 354
smtp "$(printf 'From: Demo Member <%s>\r\nTo: %s\r\nSubject: Subscribe\r\nMessage-ID: <demo-%s-%s@%s>\r\n\r\nPlease add me.\r\n.' \
  "$member" "$list" "$$" "$(date +%s)" "$DOMAIN")" 250
printf 'QUIT\r\n' >&3
exec 3>&-
echo "demo: $member sent \"Subscribe\" to $list"
echo "demo: waiting for Quillpost's next mail check (every 30 seconds)..."

maildir=$MAIL_ROOT/$DOMAIN/${member%@*}/Maildir
reply_file=""
for ((i = 0; i < wait_for_reply * 2; i++)); do
  reply_file=$($SUDO find "$maildir/new" "$maildir/cur" -type f 2>/dev/null | head -n 1 || true)
  [[ -n $reply_file ]] && break
  kill -0 "$qp_pid" 2>/dev/null || die "Quillpost ended unexpectedly"
  sleep 0.5
done
[[ -n $reply_file ]] || die "no reply reached $member within $wait_for_reply seconds"

echo "demo: the reply in $member's mailbox:"
echo "------------------------------------------------------------------------"
# The headers a reader looks at, then the body.
$SUDO cat "$reply_file" | tr -d '\r' | awk '
  body { print; next }
  /^$/ { body = 1; print; next }
  /^(From|To|Subject|Date):/ { show = 1; print; next }
  /^[ \t]/ { if (show) print; next }
  { show = 0 }'
echo "------------------------------------------------------------------------"
echo "demo: Quillpost keeps serving $list (SMTP $HOST:$SMTP_PORT); press Ctrl+C to stop."
wait "$qp_pid" || true
qp_pid=""
