# The usage text of every script under scripts/ is its opening comment (the lines after the #! line up
# to the first line that is not a comment).
#   usage            prints it on standard output (for --help)
#   refuse ARG       prints what was refused and the usage on standard error, then exits 2
usage() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

refuse() {
  echo "$(basename "$0"): unknown argument: $1" >&2
  usage >&2
  exit 2
}
