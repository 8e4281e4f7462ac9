#!/usr/bin/env bash
# Installs Lark for the current user from the unpacked bundle this script sits
# in, or removes it again (--uninstall). Needs no root.
#
# Layout, under ${XDG_DATA_HOME:-$HOME/.local/share}/lark:
#   versions/<version>/   one unpacked bundle per installed version
#   current               symlink to versions/<version>, swapped atomically
#   installed             the files this script put outside that folder
# plus the desktop entry ($XDG_DATA_HOME/applications/lark.desktop), the icons
# ($XDG_DATA_HOME/icons/hicolor/...), the "lark:" link handler and
# ~/.local/bin/lark. Lark's own profile (paired hosts, preferences, the local
# host's home, the key ring entries) is never touched.
# Started as "sh install.sh": the rest needs bash.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi
set -euo pipefail
umask 022

readonly VERSION='@LARK_VERSION@'
readonly APP_ID=io.fernwick.windows

die() { printf 'install.sh: %s\n' "$*" >&2; exit 1; }
note() { printf '%s\n' "$*"; }
warn() { printf 'install.sh: warning: %s\n' "$*" >&2; }

usage() {
  cat <<EOF
Usage: install.sh              install Lark $VERSION for this user
       install.sh --uninstall  remove Lark for this user (your profile stays)
EOF
}

mode=install
case ${1:-} in
  '') ;;
  --uninstall) mode=uninstall ;;
  -h|--help) usage; exit 0 ;;
  *) usage >&2; die "unknown argument: $1" ;;
esac
[[ $# -le 1 ]] || { usage >&2; die "too many arguments"; }

# Under sudo the files would land in the person's home owned by root, or in
# root's home instead of theirs.
if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} ]]; then
  die "this installs Lark for one user and needs no root: run it without sudo (for a system-wide install use the .deb package)"
fi
[[ -n ${HOME:-} && $HOME == /* ]] || die "HOME is not set to an absolute folder, so there is no per-user place to install to"

# The basedir rules ignore a relative XDG_DATA_HOME or XDG_CONFIG_HOME.
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share
config_home=${XDG_CONFIG_HOME:-}
[[ $config_home == /* ]] || config_home=$HOME/.config

readonly ROOT=$data_home/lark
readonly APPS=$data_home/applications
readonly ICONS=$data_home/icons/hicolor
readonly BIN_LINK=$HOME/.local/bin/lark
readonly RECORD=$ROOT/installed
readonly MIMEAPPS=$config_home/mimeapps.list

case $ROOT in
  *$'\n'*|*$'\t'*) die "the install folder $ROOT has a line break or tab in its name; set XDG_DATA_HOME to a plainer folder" ;;
esac

# A desktop entry's Exec argument: quoted, with the characters the format
# reserves escaped, when the path needs it.
exec_argument() {
  local arg=$1 out=''
  if [[ $arg =~ ^[A-Za-z0-9/._+,@:-]+$ ]]; then
    out=$arg
  else
    local i c
    for ((i = 0; i < ${#arg}; i++)); do
      c=${arg:i:1}
      case $c in
        '"'|'`'|'$') out+="\\\\$c" ;;
        \\) out+="\\\\\\\\" ;;
        *) out+=$c ;;
      esac
    done
    out="\"$out\""
  fi
  printf '%s' "${out//%/%%}"
}

# Writes stdin to a file through a temporary name in the same folder.
write_atomically() {
  local target=$1 tmp
  mkdir -p "$(dirname "$target")"
  tmp=$(mktemp "$target.XXXXXX")
  cat > "$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "$target"
}

# Sets or (with an empty value) removes one key of [Default Applications] in
# mimeapps.list, leaving every other line as it was.
set_default_handler() {
  local key=$1 value=$2 text=''
  [[ -f $MIMEAPPS ]] && text=$(cat "$MIMEAPPS")
  printf '%s\n' "$text" | awk -v key="$key" -v value="$value" '
    BEGIN { group = ""; done = 0 }
    /^\[.*\]$/ {
      if (group == "[Default Applications]" && !done && value != "") { print key "=" value; done = 1 }
      group = $0; print; next
    }
    group == "[Default Applications]" && index($0, key "=") == 1 {
      if (!done && value != "") { print key "=" value; done = 1 }
      next
    }
    { print }
    END {
      if (done || value == "") exit
      if (group != "[Default Applications]") print "[Default Applications]"
      print key "=" value
    }' | sed '/./,$!d' | write_atomically "$MIMEAPPS"
}

# Whether a desktop entry's Exec line starts a program inside the install folder.
entry_points_into_root() {
  [[ -f $1 ]] && grep -q "^Exec=\"\{0,1\}$(printf '%s' "$ROOT" | sed 's/[]\/$*.^[]/\\&/g')/" "$1"
}

refresh_desktop_database() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$APPS" 2>/dev/null || warn "update-desktop-database failed; the menu may show Lark after the next sign-in"
  fi
}

# An existing folder must look like this script's own layout before anything
# in it is replaced or removed.
check_layout() {
  [[ -e $ROOT || -L $ROOT ]] || return 0
  [[ -d $ROOT && ! -L $ROOT ]] || die "$ROOT exists but is not a folder; move it away and run install.sh again"
  if [[ -e $ROOT/current || -L $ROOT/current ]]; then
    [[ -L $ROOT/current ]] || die "$ROOT/current is not a symlink, so $ROOT was not made by install.sh; move it away and run install.sh again"
  fi
  if [[ -n $(ls -A "$ROOT") && ! -d $ROOT/versions ]]; then
    die "$ROOT holds files but no versions/ folder, so it was not made by install.sh; move it away and run install.sh again"
  fi
}

uninstall() {
  check_layout
  if [[ ! -d $ROOT ]]; then
    note "Lark is not installed for this user (no $ROOT)."
    return 0
  fi
  if [[ -f $RECORD ]]; then
    local f
    while IFS= read -r f; do
      [[ -n $f ]] || continue
      if [[ $f == "$BIN_LINK" ]]; then
        # Only the link this script made, not a program the person put there.
        [[ -L $f && $(readlink "$f") == "$ROOT/current/lark" ]] && rm -f "$f"
      else
        rm -f "$f"
      fi
    done < "$RECORD"
  fi
  # Lark registers its link handler and start at sign-in itself; entries that
  # would start a removed program go with it.
  local own
  for own in "$APPS/$APP_ID.url-handler.desktop" "$config_home/autostart/lark.desktop"; do
    entry_points_into_root "$own" && rm -f "$own"
  done
  if [[ -f $MIMEAPPS ]] && grep -Eq "^x-scheme-handler/lark=(lark\.desktop|$APP_ID\.url-handler\.desktop);?$" "$MIMEAPPS"; then
    set_default_handler x-scheme-handler/lark ''
  fi
  rm -rf "$ROOT"
  refresh_desktop_database
  note "Lark is removed. Your profile (paired hosts, preferences, the local host's home) is kept."
}

install() {
  local src
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
  [[ -f $src/packaging && $(cat "$src/packaging") == bundle ]] ||
    die "$src is not an unpacked Lark bundle (its packaging file does not say \"bundle\"); run the install.sh inside the folder unpacked from lark-<version>-linux-x86_64.tar.gz"
  [[ -x $src/lark && -f $src/host/src/index.js ]] ||
    die "the bundle in $src is incomplete (lark or host/src/index.js is missing); unpack the archive again"
  [[ $VERSION =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "this bundle's install.sh names no version"
  check_layout
  local target=$ROOT/versions/$VERSION staging old='' previous='' in_place=''
  # A kept version's own install.sh switches back to it without copying.
  if [[ -d $target && $src == "$(cd "$target" && pwd -P)" ]]; then
    in_place=yes
  else
    case $src/ in
      "$ROOT"/*) die "run install.sh from the unpacked bundle or from $ROOT/versions/$VERSION, not from $src" ;;
    esac
  fi

  if ! command -v node >/dev/null 2>&1; then
    warn "Node.js (node) was not found; Lark needs it to run a host on this computer (sudo apt install nodejs)"
  fi

  mkdir -p "$ROOT/versions"
  if [[ -z $in_place ]]; then
    staging=$(mktemp -d "$ROOT/versions/.incoming-XXXXXX")
    cp -R "$src/." "$staging/"
    chmod 755 "$staging"
    # The same version again replaces its folder; a running Lark keeps the files it opened.
    if [[ -e $target ]]; then
      old=$ROOT/versions/.replaced-$$
      mv -T "$target" "$old"
    fi
    mv -T "$staging" "$target"
    if [[ -n $old ]]; then rm -rf "$old"; fi
  fi

  [[ -L $ROOT/current ]] && previous=$(readlink "$ROOT/current")
  ln -sfn "versions/$VERSION" "$ROOT/current.new-$$"
  mv -T "$ROOT/current.new-$$" "$ROOT/current"

  # Keep the version just replaced (to go back to) and drop older ones.
  local dir name
  for dir in "$ROOT"/versions/*/; do
    name=$(basename "$dir")
    [[ $name == "$VERSION" || versions/$name == "$previous" ]] || rm -rf "$dir"
  done

  local record=()
  sed "s|@EXEC@|$(exec_argument "$ROOT/current/lark" | sed 's/[&|\\]/\\&/g')|" \
    "$target/share/applications/lark.desktop" | write_atomically "$APPS/lark.desktop"
  record+=("$APPS/lark.desktop")

  local icon rel
  while IFS= read -r icon; do
    rel=${icon#"$target/share/icons/hicolor/"}
    mkdir -p "$ICONS/$(dirname "$rel")"
    cp -f "$icon" "$ICONS/$rel"
    record+=("$ICONS/$rel")
  done < <(find "$target/share/icons/hicolor" -type f | sort)
  touch "$ICONS" 2>/dev/null || true

  mkdir -p "$HOME/.local/bin"
  if [[ -e $BIN_LINK && ! -L $BIN_LINK ]]; then
    warn "$BIN_LINK exists and is not a link; left alone (start Lark from the menu or $ROOT/current/lark)"
  else
    ln -sfn "$ROOT/current/lark" "$BIN_LINK.new-$$"
    mv -T "$BIN_LINK.new-$$" "$BIN_LINK"
    record+=("$BIN_LINK")
  fi
  printf '%s\n' "${record[@]}" | write_atomically "$RECORD"

  refresh_desktop_database
  if ! { command -v xdg-mime >/dev/null 2>&1 && xdg-mime default lark.desktop x-scheme-handler/lark 2>/dev/null; }; then
    set_default_handler x-scheme-handler/lark lark.desktop
  fi

  note "Lark $VERSION is installed in $ROOT/versions/$VERSION."
  [[ -n $previous && $previous != "versions/$VERSION" ]] && note "The previous version stays in $ROOT/$previous."
  case ":${PATH:-}:" in
    *":$HOME/.local/bin:"*) note "Start it from the applications menu or with: lark" ;;
    *) note "Start it from the applications menu or with: $BIN_LINK (~/.local/bin is not on your PATH)" ;;
  esac
}

"$mode"
