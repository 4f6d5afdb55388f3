#!/usr/bin/env bash
# Builds the Debian package wendrake from a staged `make install` (PREFIX=/usr) with the
# distribution's own dpkg-deb, then checks it with lintian. The package lands in build/deb/.
# DEB_MAINTAINER ("Name <address>") names another maintainer in the control file and the
# changelog.
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$PWD
build=${BUILD_DIR:-$checkout/build}
out=$build/deb
stage=$out/stage
version=$(sed -n 's/^project(Wendrake VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
maintainer=${DEB_MAINTAINER:-Wendrake maintainers <maintainers@wendrake.invalid>}
# One line "Name <local@domain>", without the characters the sed substitutions below treat
# specially.
name_part='[^<>|&\\[:cntrl:]]+'
address_part='[^<>|&\\@[:space:][:cntrl:]]+'
[[ $maintainer =~ ^$name_part\ \<$address_part@$address_part\>$ ]] ||
  { echo "DEB_MAINTAINER must read \"Name <address>\", not \"$maintainer\"" >&2; exit 1; }

rm -rf "$stage"
mkdir -p "$stage/DEBIAN"
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
# Debian 12 keeps the units of packages in /lib/systemd/system.
if [ -d "$stage/usr/lib/systemd/system" ] && dpkg --compare-versions "$(dpkg-query -W -f='${Version}' dpkg)" lt 1.22; then
  mkdir -p "$stage/lib/systemd"
  mv "$stage/usr/lib/systemd/system" "$stage/lib/systemd/system"
  rmdir "$stage/usr/lib/systemd"
fi

# Programs and libraries ship stripped; the build keeps its debugging symbols.
find "$stage" -type f -print0 | while IFS= read -r -d '' file; do
  if head -c 4 "$file" | grep -q $'\x7fELF'; then
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file"
  fi
done

doc=$stage/usr/share/doc/wendrake
install -d -m 755 "$doc"
install -m 644 contrib/debian/copyright "$doc/copyright"
sed "s|^ -- [^<]*<[^>]*>  | -- $maintainer  |" contrib/debian/changelog | gzip -9n >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

# The libraries the programs need, as the distribution's own tool names them.
shlibs=$out/shlibs
rm -rf "$shlibs"
mkdir -p "$shlibs/debian"
printf 'Source: wendrake\n\nPackage: wendrake\nArchitecture: any\n' >"$shlibs/debian/control"
elves=()
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'\x7fELF' && elves+=("$file")
done < <(find "$stage/usr/lib/wendrake" -type f -print0)
depends=$(cd "$shlibs" && dpkg-shlibdeps -O --ignore-missing-info -l"$stage/usr/lib/wendrake/lib" \
            "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends="$depends, init-system-helpers (>= 1.54~)"

size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
    -e "s|@MAINTAINER@|$maintainer|" \
    contrib/debian/control.in >"$stage/DEBIAN/control"
for script in postinst prerm postrm; do
  install -m 755 "contrib/debian/$script" "$stage/DEBIAN/$script"
done
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -print0 | sort -z | xargs -0 md5sum | sed 's| \./| |') \
  >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/md5sums" "$stage/DEBIAN/control"

package=$out/wendrake_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" >/dev/null
echo "Built $package"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$package"
fi
