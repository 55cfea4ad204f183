#!/bin/sh
# Installs this copy of Corvalen for the current user:
#   ${XDG_DATA_HOME:-~/.local/share}/org.velmarquint.corvalen/versions/{version}/
#   …/org.velmarquint.corvalen/current -> versions/{version}   (what updates replace)
#   ~/.local/bin/corvalen, the desktop entry and the icon, all through `current`.
# Running it again with another release switches to that release.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$here/VERSION")
data=${XDG_DATA_HOME:-$HOME/.local/share}
root=$data/org.velmarquint.corvalen
bin=$HOME/.local/bin

mkdir -p "$root/versions" "$bin" "$data/applications" "$data/icons/hicolor/256x256/apps"

# Copy beside the installed versions first, then switch `current` in one rename.
staging=$(mktemp -d "$root/versions/.staging-XXXXXX")
cp -R "$here/." "$staging/"
chmod 755 "$staging"
if [ -e "$root/versions/$version" ]; then
  old=$(mktemp -d "$root/versions/.old-XXXXXX")
  mv "$root/versions/$version" "$old/"
fi
mv "$staging" "$root/versions/$version"
ln -sfn "versions/$version" "$root/.current.new"
mv -T "$root/.current.new" "$root/current"
[ -n "${old:-}" ] && rm -rf "$old"

ln -sfn "$root/current/corvalen" "$bin/corvalen"
cp "$here/share/icons/hicolor/256x256/apps/org.velmarquint.corvalen.png" "$data/icons/hicolor/256x256/apps/"
sed "s|@EXEC@|$root/current/corvalen|" "$here/share/applications/org.velmarquint.corvalen.desktop" \
  > "$data/applications/org.velmarquint.corvalen.desktop"
# Optional desktop helpers: a desktop without them finds the entry at its next start.
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$data/applications" || true; fi
if command -v gtk-update-icon-cache >/dev/null 2>&1; then gtk-update-icon-cache -q -t "$data/icons/hicolor" || true; fi

echo "Corvalen $version installed: $bin/corvalen"
case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "Note: $bin is not on your PATH yet; it is after your next login, or add it to PATH." ;;
esac
