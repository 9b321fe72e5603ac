#!/bin/sh
# Monitor update check. Fetches the update manifest from the update feed; when it names a newer
# version, downloads that executable into the staging folder and verifies its SHA-256 and its
# x86-64 ELF headers. Success: one line of JSON on standard output, exit code 0. Failure: nothing
# on standard output, one line on standard error, exit code 1.
#
# Parameters: -FeedUrl URL -CurrentVersion X.Y.Z -StageDirectory FOLDER
# Environment: MONITOR_UPDATE_FEED_HOST, the one host that the feed and the download may use.
# Needs: curl, jq, sha256sum, od.

LC_ALL=C
export LC_ALL
umask 077
set -f

ManifestLimit=65536
ExecutableLimit=268435456

fail() {
  printf '%s\n' "$1" | tr '\r' ' ' | head -n 1 >&2
  exit 1
}

FeedUrl=
CurrentVersion=
StageDirectory=
given=
while [ "$#" -gt 0 ]; do
  case $1 in
    -FeedUrl | -CurrentVersion | -StageDirectory)
      [ "$#" -ge 2 ] || fail "Missing an argument for parameter '${1#-}'."
      [ -n "$2" ] || fail "Cannot bind argument to parameter '${1#-}' because it is an empty string."
      case $1 in
        -FeedUrl) FeedUrl=$2 ;;
        -CurrentVersion) CurrentVersion=$2 ;;
        -StageDirectory) StageDirectory=$2 ;;
      esac
      given="$given ${1#-} "
      shift 2
      ;;
    *) fail "A parameter cannot be found that matches parameter name '$1'." ;;
  esac
done
for name in FeedUrl CurrentVersion StageDirectory; do
  case $given in
    *" $name "*) ;;
    *) fail "Cannot process command because of one or more missing mandatory parameters: $name." ;;
  esac
done

FeedHost=$(printf '%s' "${MONITOR_UPDATE_FEED_HOST-}" | tr 'A-Z' 'a-z')
[ -n "$FeedHost" ] || fail "The update feed host is not configured."
UrlMessage="Updates must use HTTPS on $FeedHost without credentials or redirects."
Deadline=$(($(date -u +%s) + 300))

[ -d "$StageDirectory" ] || fail "Could not find the staging folder '$StageDirectory'."
Work=$(mktemp -d "$StageDirectory/.check.XXXXXX") || fail "Could not create a work folder in '$StageDirectory'."
trap 'rm -rf -- "$Work"' EXIT
trap 'exit 1' HUP INT TERM

# True when the text is a whole version "major.minor.patch" of ASCII digits.
is_version() {
  case $1 in '' | *[!0-9.]* | .* | *. | *..*) return 1 ;; esac
  dots=$(printf '%s' "$1" | tr -cd .)
  [ "${#dots}" -eq 2 ]
}

# The decimal digits without their leading zeros ("0" for zero).
strip_zeros() {
  n=${1#"${1%%[!0]*}"}
  printf '%s' "${n:-0}"
}

# Compares two decimal numbers of any length: prints -1, 0 or 1.
compare_numbers() {
  a=$(strip_zeros "$1")
  b=$(strip_zeros "$2")
  if [ "$a" = "$b" ]; then
    echo 0
  elif [ "${#a}" -ne "${#b}" ]; then
    if [ "${#a}" -gt "${#b}" ]; then echo 1; else echo -1; fi
  elif [ "$(printf '%s\n%s\n' "$a" "$b" | sort | head -n 1)" = "$b" ]; then
    echo 1
  else
    echo -1
  fi
}

# True when version $1 is newer than version $2, number by number (0.1.10 is newer than 0.1.9).
is_newer() {
  left=$1
  right=$2
  for _ in 1 2 3; do
    order=$(compare_numbers "${left%%.*}" "${right%%.*}")
    [ "$order" = 0 ] || { [ "$order" = 1 ]; return; }
    left=${left#*.}
    right=${right#*.}
  done
  return 1
}

# The URL rule: https, the feed host, port 443, no user information, no fragment, and nothing
# but printable ASCII that a URL may hold.
url_allowed() {
  url=$1
  case $url in *[![:graph:]]*) return 1 ;; esac
  [ -z "$(printf '%s' "$url" | tr -d "A-Za-z0-9._~:/?@!\$&'()*+,;=%-")" ] || return 1
  case $url in [Hh][Tt][Tt][Pp][Ss]://*) ;; *) return 1 ;; esac
  rest=${url#*://}
  authority=${rest%%[/?]*}
  case $authority in '' | *@*) return 1 ;; esac
  host=$authority
  case $authority in
    *:*)
      host=${authority%:*}
      [ "${authority##*:}" = 443 ] || return 1
      ;;
  esac
  [ "$(printf '%s' "$host" | tr 'A-Z' 'a-z')" = "$FeedHost" ]
}

# True when decimal number $1 is above $2.
exceeds() {
  [ "$(compare_numbers "$1" "$2")" = 1 ]
}

# Downloads URL $1 into the new file $2, at most $3 bytes; fails with the update messages.
download() {
  url_allowed "$1" || fail "$UrlMessage"
  left=$((Deadline - $(date -u +%s)))
  [ "$left" -gt 0 ] || fail "The update download timed out."
  { [ -e "$2" ] || [ -L "$2" ]; } && fail "The file '$2' already exists."
  rm -f -- "$Work/headers" "$Work/status" "$Work/error"
  set -C
  {
    curl -q --silent --show-error --globoff --proto =https --tlsv1.2 --max-redirs 0 \
      --connect-timeout 15 --speed-limit 1 --speed-time 15 --max-time "$left" --max-filesize "$3" \
      --header 'Cache-Control: no-cache' --user-agent "ZARN-Monitor/$CurrentVersion" \
      --dump-header "$Work/headers" --output - --url "$1" 2>"$Work/error"
    echo "$?" >"$Work/status"
  } | head -c "$(($3 + 1))" >"$2"
  created=$?
  set +C
  [ "$created" -eq 0 ] || fail "The file '$2' could not be written."
  code=$(cat "$Work/status" 2>/dev/null)
  client_error=$(head -n 1 "$Work/error" 2>/dev/null)
  [ -n "$client_error" ] || client_error="The update request failed (curl exit code ${code:-unknown})."
  headers=$(tr -d '\r' <"$Work/headers" 2>/dev/null)
  status=$(printf '%s\n' "$headers" | sed -n 's/^HTTP\/[^ ]* \([0-9][0-9]*\).*/\1/p' | tail -n 1)
  length=$(printf '%s\n' "$headers" |
    sed -n 's/^[Cc][Oo][Nn][Tt][Ee][Nn][Tt]-[Ll][Ee][Nn][Gg][Tt][Hh]:[ 	]*\([0-9][0-9]*\)[ 	]*$/\1/p' | tail -n 1)
  [ -n "$status" ] || fail "$client_error"
  [ "$status" = 200 ] || fail "The update server did not return HTTP 200."
  if [ -n "$length" ] && exceeds "$length" "$3"; then fail "The update response exceeds the size limit."; fi
  size=$(($(wc -c <"$2")))
  exceeds "$size" "$3" && fail "The update download exceeds the size limit."
  if [ "$code" = 28 ] && [ "$(date -u +%s)" -ge "$Deadline" ]; then fail "The update download timed out."; fi
  if [ -n "$length" ] && [ "$(compare_numbers "$size" "$length")" != 0 ]; then
    fail "The update download is incomplete."
  fi
  [ "$code" = 0 ] || fail "$client_error"
  sync -- "$2" 2>/dev/null || fail "The file '$2' could not be written to disk."
}

Manifest="$StageDirectory/latest.json"
Candidate="$StageDirectory/monitor"

# Fails as a strict reading of a missing manifest member does.
require_member() {
  jq -e --arg k "$1" 'has($k)' "$Manifest" >/dev/null 2>&1 ||
    fail "The property '$1' cannot be found on this object. Verify that the property exists."
}

# True when member $1 is a text that matches the whole-text pattern $2.
member_matches() {
  jq -e --arg k "$1" --arg re "$2" '.[$k] | type == "string" and test($re)' "$Manifest" >/dev/null 2>&1
}

is_version "$CurrentVersion" || fail "The current version '$CurrentVersion' is not a version major.minor.patch."

download "$FeedUrl" "$Manifest" "$ManifestLimit"
if ! jq -e -s 'length == 1 and (.[0] | type == "object")' "$Manifest" >/dev/null 2>"$Work/error"; then
  fail "The update manifest is not one JSON object. $(head -n 1 "$Work/error")"
fi
require_member schema_version
require_member version
if ! jq -e '.schema_version == 1' "$Manifest" >/dev/null 2>&1 ||
  ! member_matches version '\A[0-9]+\.[0-9]+\.[0-9]+\z'; then
  fail "Unsupported update manifest or version. Expected schema_version=1 and major.minor.patch."
fi
Version=$(jq -r .version "$Manifest")
if ! is_newer "$Version" "$CurrentVersion"; then
  printf '%s\n' '{"available":false}'
  exit 0
fi

require_member sha256
member_matches sha256 '\A[0-9A-Fa-f]{64}\z' || fail "Missing or invalid executable SHA-256."
Sha256=$(jq -r .sha256 "$Manifest")
require_member url
member_matches url '\A[!-~]*\z' || fail "$UrlMessage"
Url=$(jq -r .url "$Manifest")
url_allowed "$Url" || fail "$UrlMessage"
download "$Url" "$Candidate" "$ExecutableLimit"

Actual=$(sha256sum -- "$Candidate" | cut -d ' ' -f 1)
[ "$Actual" = "$(printf '%s' "$Sha256" | tr 'A-F' 'a-f')" ] || fail "Downloaded executable failed SHA-256 verification."

# The ELF header, numbers little-endian: 64-bit, version 1, x86-64, an executable or a
# position-independent executable.
Size=$(($(wc -c <"$Candidate")))
[ "$Size" -ge 64 ] || fail "The update is not a Linux executable."
# shellcheck disable=SC2046 # the 64 byte values become the positional parameters
set -- $(od -An -v -tu1 -N64 -- "$Candidate")
[ "$1 $2 $3 $4" = "127 69 76 70" ] || fail "The update is not a Linux executable."
if [ "$5 $6 $7" != "2 1 1" ] || [ "$((${53} + 256 * ${54}))" -ne 64 ]; then
  fail "The update has an invalid ELF header."
fi
[ "$((${19} + 256 * ${20}))" -eq 62 ] || fail "The update is not a Linux x64 executable."
Type=$((${17} + 256 * ${18}))
[ "$Type" -eq 2 ] || [ "$Type" -eq 3 ] || fail "The update is not an executable ELF file."

printf '{"available":true,"version":"%s","sha256":"%s"}\n' "$Version" "$Sha256"
exit 0
