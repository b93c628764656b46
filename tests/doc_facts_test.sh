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
# - The batch's bounds: wherever 4,096 copies are named (README, manual
#   page, README.txt, changelog, internals), 64 MB with them; the Windows
#   program's (README's `rejpeg.exe` paragraph, the manual page's Windows
#   section): the same copies and 64 MB, and a batch of one where the
#   system lacks the data-only flush.
# - The exit status, in the README, scripts/run, the installed README, the
#   .deb's description and the manual page: 1 after a run, and as a signal
#   ends it after one; never "always 1".
# - What a run prints: the README's section names what passes over one
#   photo, what ends the run and the folder's own limits; the manual page
#   has every message text of the program (src/), and does not say that
#   every line ends with a newline where standard output may end with a
#   name and two tabs; the README, the manual page and README.txt name the
#   temporary files a kill may leave.
# - The README names the set-up's --plan and --undo, which
#   scripts/install-deps takes; man-db beside `man rejpeg`; the locale for
#   the terminal; --help and several arguments among the known issues.
#   The installed README has nothing of the Windows program; README.txt
#   names the CHANGELOG.txt the zip carries.
# - Where the documents meet a user's question: the texts' encodings (the
#   .deb's description, the README and the manual page name UTF-8 on a
#   terminal and code page 936); what a power cut may take (the README,
#   the manual page and README.txt), and what closing the console may
#   lose (the manual page's Windows section and README.txt); the log's
#   last line after an interrupt, a name and two tabs (the README's A run,
#   the manual page's OUTPUT); the empty line after a message (the README,
#   the manual page and README.txt); "can't open" told apart where it is
#   listed, passing over a photo or ending the run (the README's items,
#   a sentence of the manual page's OUTPUT and of README.txt); a
#   read-only earlier copy, root's too (the README's Use, the manual
#   page); the word of help (README.txt names /? and --version); and no
#   name of a system call of the sources in a user's document.
# - The README stays within 10 KB: a fact's details go to its one home.
# The other files are found beside README.md, in the checkout.
# Every check is made; the failed ones are listed, and then it fails.
set -u
readme=$1 manual=$2 windows=$3
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

readme_bytes=$(wc -c <"$readme")
[ "$readme_bytes" -le 10240 ] || fail "the README has $readme_bytes bytes, over 10,240"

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

top=$(dirname "$readme")
plain_file() { awk "$plain"'{ text = text " " $0 } END { print plain(text) }' "$@"; }
# A roff text without its comments and macro names.
roff_text() { awk '/^\.\\"/ { next } { line = $0; sub(/^\.[A-Za-z]+ */, "", line); print line }' | plain_file; }
# A section of the manual page (.SH NAME), or of README.md (## NAME).
manual_section() { awk -v name="$1" '$0 == ".SH " name { on = 1; next } /^\.SH/ { on = 0 } on' "$manual" | roff_text; }
readme_section() { awk -v name="$1" '$0 == "## " name { on = 1; next } /^## / { on = 0 } on' "$readme"; }
has() { # has DOCUMENT TEXT WORDS...: every WORDS is in TEXT
  local document=$1 text=$2 words
  shift 2
  for words in "$@"; do
    [[ "$text" == *"$words"* ]] || fail "$document does not say \"$words\""
  done
}
readme_text=$(plain_file "$readme")
manual_text=$(roff_text <"$manual")
windows_text=$(plain_file "$windows")

# The batch's bounds: the text after each "4,096 copies" has "64 MB"
# within a few words.
for document in "$readme" "$manual" "$windows" "$top/CHANGELOG.md" "$top/doc/internals.md"; do
  if [ "$document" = "$manual" ]; then rest=$manual_text; else rest=$(plain_file "$document"); fi
  while [[ "$rest" == *"4,096 copies"* ]]; do
    rest=${rest#*"4,096 copies"}
    [[ "${rest:0:30}" == *"64 MB"* ]] ||
      fail "$document names 4,096 copies without 64 MB: \"4,096 copies${rest:0:30}\""
  done
done
has "$readme" "$readme_text" "4,096 copies or 64 MB"
has "$manual" "$manual_text" "4,096 copies, after 64 MB"
readme_windows=$(readme_section Limits | awk '/^`rejpeg\.exe`/ { on = 1 } /^$/ { on = 0 } on' | plain_file)
windows_copies=$(grep -o '[0-9][0-9,]* copies or 64 MB' <<<"$readme_windows" | head -1)
[ -n "$windows_copies" ] || fail "$readme's paragraph of rejpeg.exe gives no batch (N copies or 64 MB)"
has "$readme's paragraph of rejpeg.exe" "$readme_windows" "data-only flush"
has "$manual's Windows section" "$(manual_section '"THE WINDOWS PROGRAM"')" \
  "${windows_copies:-N copies or 64 MB}" "data-only flush"

# The exit status.
installed=$(mktemp -t "rejpeg-test-$$-XXXXXX")
trap 'rm -f "$installed"' EXIT
sh "$top/cmake/installed_readme.sh" "$top/doc/README-installed.md.in" "$readme" "$installed" ||
  fail "the installed README cannot be made"
deb_description=$(awk '/CPACK_DEBIAN_PACKAGE_DESCRIPTION$/ { on = 1; next }
  on { line = $0; sub(/^ *"/, "", line); sub(/"\)?$/, "", line); sub(/\\n$/, "", line); print line
       if ($0 ~ /\)$/) exit }' "$top/cmake/cpack.cmake" | plain_file)
[ -n "$deb_description" ] || fail "no .deb description in cmake/cpack.cmake"
run_header=$(awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$top/scripts/run" | plain_file)
while IFS='|' read -r document text; do
  has "$document" "$text" "1 after a run" "as that signal ends it"
  if grep -qiE 'always (exits with status |with status |)1' <<<"$text"; then
    fail "$document says the status is always 1"
  fi
done <<STATUS
$readme|$readme_text
scripts/run's header|$run_header
the installed README|$(plain_file "$installed")
the .deb's description|$deb_description
$manual's EXIT STATUS|$(manual_section '"EXIT STATUS"')
STATUS

# What a run prints.
has "$readme's A run" "$(readme_section "A run" | plain_file)" \
  "passed over" "path too long" "can't open PATH" "the run ends" "name and two tabs" \
  "can't write PATH" "folder path too long" "current directory too long"
texts=$(grep -rhoE '(print_message|end_run|report_copy)\("[^"]*"' "$top/src" | sed 's/^[a-z_]*("//; s/"$//')
[ -n "$texts" ] || fail "no message texts found in $top/src"
while IFS= read -r format; do
  # Each piece of the format between its conversions that holds a word.
  while IFS= read -r piece; do
    piece=$(sed 's/^[ :]*//; s/[ :]*$//' <<<"$piece")
    [[ "$piece" =~ [a-z][a-z] ]] || continue
    [[ "$manual_text" == *"$piece"* ]] || fail "$manual lacks the text \"$piece\" (of \"$format\")"
  done < <(sed 's/\\n//g; s/%[.*0-9]*[a-z]/\n/g' <<<"$format")
done <<<"$texts"
if [[ "$manual_text" == *"name and two tabs"* ]] &&
  grep -qE "Every entry's line ends with a newline[.;]" <<<"$manual_text"; then
  fail "$manual says that every line ends with a newline, and that one may end with a name and two tabs"
fi
for document in "$readme" "$manual" "$windows"; do
  if [ "$document" = "$manual" ]; then text=$manual_text; else text=$(plain_file "$document"); fi
  has "$document" "$text" ".rj~" "the next complete run"
done

# The set-up, the manual page's package, the locale, the known issues,
# the installed README and README.txt.
has "$readme" "$readme_text" "scripts/install-deps --package --plan" "scripts/install-deps --undo"
for option in --plan --undo; do
  grep -q -- "^ *$option)" "$top/scripts/install-deps" || fail "scripts/install-deps takes no $option"
done
grep -qE '^ +man rejpeg .*man-db' "$readme" || fail "$readme: no man-db beside man rejpeg"
has "$readme" "$readme_text" "LANG=C.UTF-8" "zh_CN.GBK" "iconv -f GBK -t UTF-8"
has "$readme's Known issues" "$(readme_section "Known issues" | plain_file)" "--help" "two folders or more"
if grep -nE 'Windows|rejpeg\.exe' "$installed"; then fail "the installed README has the Windows program's parts"; fi
has "$windows" "$windows_text" "CHANGELOG.txt"
grep -q 'CHANGELOG.txt REJPEG_WINDOWS_TEXTS' "$top/cmake/windows_texts.cmake" ||
  fail "the zip carries no CHANGELOG.txt (cmake/windows_texts.cmake)"

# Where the documents meet a user's question.
# A sentence of TEXT (split at ". ") that holds every WORDS, or a failure.
sentence_has() { # sentence_has DOCUMENT TEXT WORDS...
  local document=$1 text=$2 sentence words all
  shift 2
  while IFS= read -r sentence; do
    all=1
    for words in "$@"; do [[ "$sentence" == *"$words"* ]] || all=0; done
    [ $all -eq 0 ] || return 0
  done < <(sed 's/\. /.\n/g' <<<"$text")
  fail "$document has no sentence with $(printf '"%s" ' "$@")"
}
manual_output=$(manual_section OUTPUT)
manual_windows=$(manual_section '"THE WINDOWS PROGRAM"')
readme_run=$(readme_section "A run")
# The texts' encodings.
for document in "the .deb's description|$deb_description" "$readme|$readme_text" \
  "$manual's OUTPUT|$manual_output"; do
  has "${document%%|*}" "${document#*|}" "UTF-8" "terminal" "936"
done
# A power cut; a closed console.
for document in "$readme|$readme_text" "$manual|$manual_text" "$windows|$windows_text"; do
  has "${document%%|*}" "${document#*|}" "A power cut may take the copies reported done"
done
has "$manual's Windows section" "$manual_windows" "may lose the names of the copies"
has "$windows" "$windows_text" "may lose the names of the copies"
# The log's last line after an interrupt.
sentence_has "$readme's A run" "$(plain_file <<<"$readme_run")" "interrupt" "two tabs"
sentence_has "$manual's OUTPUT" "$manual_output" "interrupt" "two tabs"
# The empty line after a message.
for document in "$readme|$readme_text" "$manual|$manual_text" "$windows|$windows_text"; do
  has "${document%%|*}" "${document#*|}" "empty line after its message"
done
# "can't open": in the README's item where the walk goes on and in the one
# where the run ends; in a sentence that tells both of the manual page's
# OUTPUT and of README.txt.
items=$(awk '/^- / { if (item != "") print item; item = $0; next }
             /^  / && item != "" { item = item " " $0; next }
             { if (item != "") print item; item = "" }
             END { if (item != "") print item }' <<<"$readme_run")
for road in "the walk goes on" "the run ends"; do
  grep -F -- "$road" <<<"$items" | grep -qF "can't open" ||
    fail "$readme's A run: the item where $road names no \"can't open\""
done
sentence_has "$manual's OUTPUT" "$manual_output" "can't open" "the walk goes on" "ended the run"
sentence_has "$windows" "$windows_text" "can't open" "the walk goes on" "the run ends"
# A read-only earlier copy, root's too.
sentence_has "$readme's Use" "$(readme_section Use | plain_file)" "read-only" "root"
sentence_has "$manual" "$manual_text" "read-only" "for root too"
# The word of help on Windows.
has "$windows" "$windows_text" "/?" "--version"
# No system call of the sources in a user's document: the calls named
# in CamelCase (the Windows API's) and those looked up by name.
calls=$( (grep -rhoE '\b[A-Z][a-z]+[A-Z][A-Za-z0-9]*\(' "$top/src" | tr -d '('
  grep -rhoE '"Nt[A-Za-z]+"' "$top/src" | tr -d '"') | sort -u)
[ -n "$calls" ] || fail "no system calls found in $top/src"
while IFS='|' read -r document text; do
  while IFS= read -r call; do
    [[ "$text" != *"$call"* ]] || fail "$document names the system call $call"
  done <<<"$calls"
done <<CALLS
$readme|$readme_text
$manual|$manual_text
$windows|$windows_text
the installed README|$(plain_file "$installed")
the .deb's description|$deb_description
CALLS
exit $failed
