# Sourced by the scripts that install what they need from Debian's packages.

# The packages of "package:probe" entries ($@) that are not there: a probe
# that starts with / is a file, any other a command on PATH.
missing_packages() {
  local need pkg probe
  for need in "$@"; do
    pkg=${need%%:*} probe=${need#*:}
    if [[ $probe == /* ]]; then
      [[ -e $probe ]] || echo "$pkg"
    else
      command -v "$probe" >/dev/null 2>&1 || echo "$pkg"
    fi
  done
}
