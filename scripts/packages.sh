# Sourced by the build and check scripts.
# need_packages PKG...: installs the Debian packages that are missing when run as root;
# otherwise names them and returns 1.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    return 0
  fi
  echo "Missing Debian packages: ${missing[*]} (install them as root, or with sudo: apt-get install ${missing[*]})" >&2
  return 1
}
