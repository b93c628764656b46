#!/bin/sh
# Writes the two files Debian wants in the package's doc folder, both
# derived from the project's own:
#   debian_docs.sh copyright LICENSE OUT [COMMIT_FILE]
#     the machine-readable copyright file: the licence's copyright line and
#     text, under the format line of the machine's own dpkg copyright file,
#     and the commit the package is built from (the first line of
#     COMMIT_FILE, when there is one) as the header's comment;
#   debian_docs.sh changelog CHANGELOG.md OUT.gz VERSION MAINTAINER
#     CHANGELOG.md in Debian's changelog format (each release an entry for
#     unstable, the Markdown code marks dropped), compressed; fails when
#     its newest entry is not VERSION.
set -eu
what=$1 in=$2 out=$3
tmp="$out.tmp"
trap 'rm -f "$tmp"' EXIT

case $what in
copyright)
  format=$(grep -m1 '^Format:' /usr/share/doc/dpkg/copyright) || {
    echo "no copyright format line in /usr/share/doc/dpkg/copyright" >&2
    exit 1
  }
  {
    echo "$format"
    echo "Upstream-Name: rejpeg"
    commit=$(head -n 1 "${4:-/dev/null}")
    [ -z "$commit" ] || echo "Comment: built from rejpeg's sources at commit $commit"
    echo
    echo "Files: *"
    sed -n 's/^Copyright (c) /Copyright: /p' "$in"
    echo "License: Expat"
    # The text after the copyright line, each line indented, blank ones "."
    awk 'seen && (started || NF) { started = 1; print NF ? " " $0 : " ." }
         /^Copyright / { seen = 1 }' "$in"
  } >"$tmp"
  ;;
changelog)
  version=$4 maintainer=$5
  # "## VERSION (YYYY-MM-DD)" opens an entry, "- " an item, two spaces
  # continue it; everything else is prose for the reader of the Markdown.
  awk -v maintainer="$maintainer" '
    function close_entry() {
      if (date == "") return
      cmd = "date -u -R -d " date
      cmd | getline when
      close(cmd)
      printf "\n -- %s  %s\n", maintainer, when
    }
    /^## / {
      close_entry()
      if (entries++) print ""
      v = $2; date = $3; gsub(/[()]/, "", date)
      printf "rejpeg (%s) unstable; urgency=medium\n\n", v
      next
    }
    # Plain text: the Markdown code marks go.
    date != "" && /^- / { sub(/^- /, ""); gsub(/`/, ""); print "  * " $0; next }
    date != "" && /^  [^ ]/ { sub(/^  /, ""); gsub(/`/, ""); print "    " $0; next }
    END { close_entry() }
  ' "$in" >"$tmp.text"
  newest=$(sed -n '1s/^rejpeg (\([^)]*\)).*/\1/p' "$tmp.text")
  if [ "$newest" != "$version" ]; then
    rm -f "$tmp.text"
    echo "$in: the newest entry is '$newest', the project's version $version" >&2
    exit 1
  fi
  gzip -9n <"$tmp.text" >"$tmp"
  rm -f "$tmp.text"
  ;;
*)
  echo "usage: debian_docs.sh copyright|changelog ..." >&2
  exit 2
  ;;
esac
mv "$tmp" "$out"
