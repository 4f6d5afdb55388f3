#!/usr/bin/env bash
# The sample site's access control, for the system root given as the only argument: turns
# browsing on, writes the file rule that lets only the demo user read /private/, and gives
# that user a new random password in the realm, printed once here.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: sample-access.sh SYSTEM_ROOT" >&2; exit 2; }
cd "$(dirname "$0")/.."
export WENDRAKE_ROOT=$1
bin=${WENDRAKE_BUILD_BIN:-$PWD/build/bin}
site=$WENDRAKE_ROOT/site
parameters='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake\Parameters'
demo_user=demo

"$bin/ntctl" reg set "$parameters" BrowsingEnabled REG_DWORD 1

# The file rule of /private/default.htm, in the form the access-control editor writes.
rules=$site/private/\$KORAX\$.ACL
mkdir -p "$rules"
printf 'Allow-user:\tGET, %s, *\n' "$demo_user" > "$rules/default.htm"

# A fresh password on every run: nothing is built in, and no earlier one stays valid.
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | cut -c1-16)
if ! printf '%s\n' "$password" |
     "$bin/wendrake-realm" user add "$demo_user" --password-stdin >/dev/null 2>&1; then
  # A second run finds the user there and only changes the password.
  printf '%s\n' "$password" |
    "$bin/wendrake-realm" user passwd "$demo_user" --password-stdin >/dev/null
fi

cat <<TEXT

  Access control of the sample site (explained at /access.htm):
    /listing/    a directory listing (browsing is on)
    /private/    only the user "$demo_user", password: $password
    /nobrowse/   never listed: the folder holds a NoBrowse marker
TEXT
