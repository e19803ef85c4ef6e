#!/bin/sh
# Makes one gzipped manual page: the header (title block, NAME, SYNOPSIS;
# @VERSION@ replaced), then the document's body with its title dropped, its
# headings raised one level (## becomes a section, ### a subsection) and its
# links to other documents made references a reader can follow: the manual
# page of a command's document (hvhelper.md is hvhelper(1), settings.md
# hOutlookPluginAgent(1)), the installed path of an administrator's document
# (DOC_DIR/docs/packaging.md.gz); a link to any other document fails. In
# every table the columns after the first share the rest of the line and the
# last one's cells are text blocks that wrap (tbl's "x" and T{ T}), so that
# tables fit an 80-column terminal; a cell after a text block goes on the
# block's closing line, where tbl expects it.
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
mkdir -p "$(dirname "$output")"
{
  sed "s/@VERSION@/$version/g" "$header"
  echo
  sed -e '1d' -e 's/^#\(#\{1,\}\) /\1 /' -e "$links" "$document"
} | "$go_md2man" |
  sed -e '/^\.TS$/,/\.$/ { /^\(l \)*l \{0,1\}\.\{0,1\}$/ s/ l/ lx/g }' \
    -e '/^\.TS$/,/^\.TE$/ { /^T}$/ { N; s/^T}\n\t/T}\t/ } }' \
    -e '/^\.TS$/,/^\.TE$/ { /\tT{$/! s/\t\([^\t]*\)$/\tT{\n\1\nT}/ }' |
  gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
