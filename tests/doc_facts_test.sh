#!/usr/bin/env bash
# The facts that stand in more than one document, checked to agree: each
# reader has a document of his own, and where they meet they must say the
# same.
#   doc_facts_test.sh README.md doc/rejpeg.1 doc/README-windows.txt
# - The search error codes.  README's table (the folder; its code on
#   Linux; on Windows) is the list.  The manual page's list under the
#   error text has exactly its Linux codes, and README.txt's list exactly
#   its Windows codes, each entry holding the words of every row with its
#   code; the manual page's Windows section names exactly the Windows
#   codes.
# - The largest photo: README's Limits and README.txt give the same
#   megapixels.
# Every check is made; the failed ones are listed, and then it fails.
set -u
readme=$1 manual=$2 windows=$3
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Text without markup (Markdown's code marks; roff's escapes, macro names
# and quotes), its white space one space.
plain='function plain(t) {
  gsub(/`/, "", t); gsub(/\\%|\\&|\\f[BIPR]/, "", t); gsub(/\\\(lq|\\\(rq|"/, "", t)
  gsub(/\\-/, "-", t); gsub(/[ \t\n]+/, " ", t); sub(/^ /, "", t); sub(/ $/, "", t)
  return t
}'

# README's table: "| THE FOLDER | LINUX | WINDOWS |" rows, as
# "CODE<tab>WORDS" for each program.
table() { # table COLUMN (3 Linux, 4 Windows)
  awk -F'|' -v column="$1" "$plain"'
    /^\| The folder \| Linux \| Windows \|$/ { table = 1; next }
    table && /^\|---/ { next }
    table && /^\|/ { code = plain($column); if (code ~ /^[0-9]+$/) print code "\t" plain($2); next }
    table { exit }' "$readme"
}
# The manual page's list under the error text: ".TP", ".B CODE", words.
manual_list() {
  awk "$plain"'
    function flush() { if (code != "") print code "\t" plain(words); code = ""; words = "" }
    /^\.BI \\\*\[zh-error\]/ { list = 1; next }
    !list { next }
    /^\.RE/ { flush(); exit }
    /^\.TP/ { flush(); next }
    /^\.RS/ { next }
    code == "" && /^\.B [0-9]+$/ { code = $2; next }
    code != "" { line = $0; sub(/^\.[A-Z]+ */, "", line); words = words " " line }' "$manual"
}
# README.txt's list under the error text: "  CODE  WORDS", and the lines
# after it that go on at the indent of its words.
windows_list() {
  awk "$plain"'
    function flush() { if (code != "") print code "\t" plain(words); code = "" }
    match($0, /^ +[0-9]+  +/) && substr($0, RLENGTH + 1, 1) != " " {
      flush(); code = $1; words = substr($0, RLENGTH + 1); indent = RLENGTH; next
    }
    code != "" && match($0, /^ +/) && RLENGTH == indent && length($0) > indent {
      words = words " " $0; next
    }
    { flush() }
    END { flush() }' "$windows"
}
codes() { cut -f1 | sort -n -u | tr '\n' ' ' | sed 's/ $//'; }

# Every row's words in the entry of the row's code.
agrees() { # agrees DOCUMENT ROWS ENTRIES
  local document=$1 rows=$2 entries=$3 code words entry
  [ "$(codes <<<"$rows")" = "$(codes <<<"$entries")" ] ||
    fail "$document lists the codes $(codes <<<"$entries"), $readme $(codes <<<"$rows")"
  while IFS=$'\t' read -r code words; do
    entry=$(awk -F'\t' -v code="$code" '$1 == code { print $2 }' <<<"$entries")
    [ -z "$entry" ] || [[ "$entry" == *"$words"* ]] ||
      fail "$document: $code is \"$entry\", which does not say \"$words\" ($readme)"
  done <<<"$rows"
}

linux_rows=$(table 3)
windows_rows=$(table 4)
[ -n "$linux_rows" ] && [ -n "$windows_rows" ] || fail "no table of search error codes in $readme"
agrees "$manual" "$linux_rows" "$(manual_list)"
agrees "$windows" "$windows_rows" "$(windows_list)"

# The manual page's Windows section: "Its search errors are 2, 3, 5 and 123".
named=$(awk "$plain"'/^\.SH "THE WINDOWS PROGRAM"/ { on = 1; next } /^\.SH/ { on = 0 }
                     on { line = $0; sub(/^\.[A-Z]+ */, "", line); text = text " " line }
                     END { print plain(text) }' "$manual" |
  sed -n 's/.*search errors are \([0-9, and]*\).*/\1/p' | tr -c '0-9\n' ' ' | tr -s ' ' '\n' |
  grep . | sort -n -u | tr '\n' ' ' | sed 's/ $//')
[ "$named" = "$(codes <<<"$windows_rows")" ] ||
  fail "$manual's Windows section names the search errors \"$named\", $readme $(codes <<<"$windows_rows")"

# The largest photo.
megapixels() { grep -o '[0-9][0-9,]* megapixels' "$1" | sort -u | tr '\n' ' '; }
readme_limits=$(awk '/^## Limits$/ { on = 1; next } /^## / { on = 0 } on' "$readme" |
  grep -o '[0-9][0-9,]* megapixels' | sort -u | tr '\n' ' ')
[ -n "$readme_limits" ] || fail "$readme's Limits give no megapixels"
[ "$readme_limits" = "$(megapixels "$windows")" ] ||
  fail "the largest photo: $readme says ${readme_limits}, $windows $(megapixels "$windows")"
exit $failed
