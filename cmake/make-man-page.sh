#!/bin/sh
# Makes one gzipped manual page: the header (title block, NAME, SYNOPSIS;
# @VERSION@ replaced), then the document's body with its title dropped, its
# headings raised one level (## becomes a section, ### a subsection) and its
# links to other documents kept as plain text. In every table the columns
# after the first share the rest of the line and the last one's cells are
# text blocks that wrap (tbl's "x" and T{ T}), so that tables fit an
# 80-column terminal; a cell after a text block goes on the block's closing
# line, where tbl expects it.
# Usage: make-man-page.sh GO_MD2MAN VERSION HEADER.md DOCUMENT.md OUTPUT.gz
set -eu
go_md2man=$1 version=$2 header=$3 document=$4 output=$5
mkdir -p "$(dirname "$output")"
{
  sed "s/@VERSION@/$version/g" "$header"
  echo
  sed -e '1d' -e 's/^#\(#\{1,\}\) /\1 /' -e 's/\[\([^]]*\)\]([^)]*\.md)/\1/g' "$document"
} | "$go_md2man" |
  sed -e '/^\.TS$/,/\.$/ { /^\(l \)*l \{0,1\}\.\{0,1\}$/ s/ l/ lx/g }' \
    -e '/^\.TS$/,/^\.TE$/ { /^T}$/ { N; s/^T}\n\t/T}\t/ } }' \
    -e '/^\.TS$/,/^\.TE$/ { /\tT{$/! s/\t\([^\t]*\)$/\tT{\n\1\nT}/ }' |
  gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
