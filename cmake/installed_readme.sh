#!/bin/sh
# The README of the installed program, made from the checkout's:
#   installed_readme.sh TEMPLATE README.md OUT
# TEMPLATE's line @INTRO@ becomes README.md's first paragraph, and each
# line "@SECTION NAME@" the section "## NAME" of README.md, heading and
# all; a section that is not there is an error.  So the installed README
# says what the checkout's says, in the same words, without the parts
# about a checkout (set-up, benchmark, packages).  Nor does it carry the
# Windows program's parts, which the .deb does not hold: a table's last
# column when it is headed "Windows", and each paragraph or list item that
# begins with `rejpeg.exe`.
set -eu
template=$1 readme=$2 out=$3
tmp="$out.tmp"
trap 'rm -f "$tmp"' EXIT
awk -v readme="$readme" '
  BEGIN {
    while ((getline line < readme) > 0) {
      if (line ~ /^## /) { name = substr(line, 4); section[name] = line; continue }
      if (name != "") { section[name] = section[name] "\n" line; continue }
      if (line ~ /^# /) continue
      if (line == "" && intro != "") done_intro = 1
      if (line != "" && !done_intro) intro = intro (intro == "" ? "" : "\n") line
    }
  }
  # A section ends with the blank line before the next heading.
  function trimmed(text) { sub(/\n+$/, "", text); return text }
  /^@INTRO@$/ { print intro; next }
  /^@SECTION .*@$/ {
    name = substr($0, 10, length($0) - 10)
    if (!(name in section)) { print "no section \"## " name "\" in " readme > "/dev/stderr"; failed = 1; exit 1 }
    print trimmed(section[name])
    next
  }
  { print }
' "$template" | awk '
  # A block of the Windows program: from its first line to the blank line
  # (a paragraph) or the next item or blank line (a list item).
  skip == "paragraph" && /^$/ { skip = ""; next }
  skip == "item" && (/^$/ || /^- /) { skip = "" }
  skip != "" { next }
  /^`rejpeg\.exe`/ && previous == "" { skip = "paragraph"; next }
  /^- `rejpeg\.exe`/ { skip = "item"; next }
  /^\|.*\| Windows \|$/ { windows_table = 1 }
  windows_table && /^\|/ { sub(/[^|]*\|$/, "") }
  !/^\|/ { windows_table = 0 }
  { print; previous = $0 }
' >"$tmp"
mv "$tmp" "$out"
