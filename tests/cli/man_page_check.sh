#!/usr/bin/env bash
# The man page's source says what the command's --help says: the same
# commands, and under each (and under OPTIONS for the global ones) the
# same options, short and long.
#
#   man_page_check.sh XMBOX PAGE_SOURCE
set -euo pipefail
xmbox=$1 page=$2

# The options of one --help: the first word of each line of its Options
# section, split at the comma ("-o,--output" gives -o and --output).
help_options() {
  "$xmbox" "$@" --help | awk '/^Options:/ { on = 1; next } /^[A-Z][a-z]*:/ { on = 0 }
    on && /^  +-/ { print $1 }' | tr ',' '\n' | sort -u
}
# The options a section of the page names at the start of its items'
# lines: "*-o*, *--output* _PATH_" gives -o and --output. A section runs
# from its heading ("# OPTIONS", "## list") to the next heading.
page_options() {
  awk -v heading="$1" '/^#/ { on = ($0 == heading); next }
    on && /^\*-/ { print }' "$page" | grep -oE '\*-[-a-zA-Z]+\*' | tr -d '*' | sort -u
}
commands_of_help() {
  "$xmbox" --help | awk '/^Subcommands:/ { on = 1; next } /^[A-Z][a-z]*:/ { on = 0 }
    on && /^  +[a-z]/ { print $1 }' | sort
}
commands_of_page() {
  awk '/^# / { on = ($0 == "# COMMANDS"); next } on && /^## / { print $2 }' "$page" | sort
}

failed=0
same() {
  local what=$1 from_help=$2 from_page=$3
  if [ "$from_help" != "$from_page" ]; then
    echo "$what: --help says" $from_help "but the page says" $from_page >&2
    failed=1
  fi
}
same "the commands" "$(commands_of_help)" "$(commands_of_page)"
same "the global options" "$(help_options)" "$(page_options '# OPTIONS')"
for command in $(commands_of_help); do
  # -h,--help is under OPTIONS once, for every command.
  same "$command's options" "$(help_options "$command" | grep -vxE -- '-h|--help' || true)" \
    "$(page_options "## $command")"
done
[ "$failed" = 0 ] && echo "the man page names what --help names"
exit "$failed"
