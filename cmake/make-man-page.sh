#!/bin/sh
# Makes one gzipped manual page: the header (title block, NAME, SYNOPSIS;
# @VERSION@ replaced), then the document's body with its title dropped, its
# headings raised one level (## becomes a section, ### a subsection) and its
# links to other documents made references a reader can follow: the manual
# page of a command's document (hvhelper.md is hvhelper(1), settings.md
# hOutlookPluginAgent(1)), the installed path of an administrator's document
# (DOC_DIR/docs/packaging.md.gz); a link to any other document fails.
# Tables become tagged paragraphs and examples keep the text's indent (not
# one more), so that every page fits an 80-column terminal with examples of
# up to 73 characters a line; lines are not justified, so that a long path
# leaves no line troff cannot adjust, and installed paths are never
# hyphenated.
# Usage: make-man-page.sh GO_MD2MAN VERSION DOC_DIR HEADER.md DOCUMENT.md OUTPUT.gz
set -eu
go_md2man=$1 version=$2 doc_dir=$3 header=$4 document=$5 output=$6
links='s/\[[^]]*\](hvhelper\.md[^)]*)/**hvhelper**(1)/g
s/\[[^]]*\](hvpeer\.md[^)]*)/**hvpeer**(1)/g
s/\[[^]]*\](codesign\.md[^)]*)/**hvcodesign**(1)/g
s/\[[^]]*\](settings\.md[^)]*)/**hOutlookPluginAgent**(1)/g
s|\[[^]]*\](\(packaging\.md\)[^)]*)|'"$doc_dir"'/docs/\1.gz|g'
if sed "$links" "$document" | grep -n '\]([^)]*\.md' >&2; then
  echo "make-man-page.sh: $document links to a document a manual page cannot name" >&2
  exit 1
fi
# Each table becomes tagged paragraphs, which wrap at any width: a row's
# first cell is the tag, its second the paragraph, and each further cell a
# paragraph of its own led by its column's heading ("Default: ..."); the
# heading row itself goes.
tables_as_paragraphs='
  function cell_row(text) {
    count = split(text, cells, "\t")
    if (row++ == 0) { for (i = 1; i <= count; i++) heading[i] = cells[i]; return }
    print ".TP"; print cells[1]
    for (i = 2; i <= count; i++) {
      if (i > 2) print ".br"
      print (i > 2 ? heading[i] ": " : "") cells[i]
    }
  }
  # tbl text blocks (T{ ... T}) hold a cell over several lines; the row
  # goes on after a block on the same line, or (as go-md2man writes it) on
  # the next line when that begins with a tab.
  function take(text) {
    if (text ~ /T\{$/) { sub(/T\{$/, "", text); pending = pending text; block = 1; return }
    cell_row(pending text); pending = ""
  }
  function finish() { if (open) { open = 0; cell_row(pending); pending = "" } }
  /^\.TS$/ { table = 1; format = 1; row = 0; pending = ""; next }
  table && format { if (/\.$/) format = 0; next }
  /^\.TE$/ { finish(); table = 0; print ".PP"; next }
  !table { print; next }
  block {
    if (!/^T\}/) { pending = pending $0 " "; next }
    block = 0
    if ($0 == "T}") open = 1; else take(substr($0, 3))
    next
  }
  open && /^\t/ { open = 0; take($0); next }
  { finish(); take($0) }'
mkdir -p "$(dirname "$output")"
{
  sed "s/@VERSION@/$version/g" "$header"
  echo
  sed -e '1d' -e 's/^#\(#\{1,\}\) /\1 /' -e "$links" -e 's/…/.../g' "$document"
} | "$go_md2man" | awk "$tables_as_paragraphs" |
  perl -0pe 's/^\.RS\n\n(\.nf\n.*?\n\.fi\n)\.RE\n/$1/gms' |
  sed -e "s|\\([^ ]*\\)\\($doc_dir/\\)|\\\\%\\1\\2|g" -e '/^\.TH /a .ad l' |
  gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
