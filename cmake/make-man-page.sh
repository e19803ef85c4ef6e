#!/bin/sh
# Makes one gzipped manual page: the header (title block, NAME, SYNOPSIS;
# @VERSION@ replaced), then the document's body with its title dropped, its
# headings raised one level (## becomes a section, ### a subsection) and its
# links to other documents kept as plain text. The last column of every table
# takes the rest of the line and every cell of it is a text block that wraps
# (tbl's "x" and T{ T}), so that tables fit an 80-column terminal.
# Usage: make-man-page.sh GO_MD2MAN VERSION HEADER.md DOCUMENT.md OUTPUT.gz
set -eu
go_md2man=$1 version=$2 header=$3 document=$4 output=$5
mkdir -p "$(dirname "$output")"
{
  sed "s/@VERSION@/$version/g" "$header"
  echo
  sed -e '1d' -e 's/^#\(#\{1,\}\) /\1 /' -e 's/\[\([^]]*\)\]([^)]*\.md)/\1/g' "$document"
} | "$go_md2man" |
  sed -e '/^\.TS$/,/\.$/ s/^\(\(l \)*l\) \{0,1\}\(\.\{0,1\}\)$/\1x \3/' \
    -e '/^\.TS$/,/^\.TE$/ { /\tT{$/! s/\t\([^\t]*\)$/\tT{\n\1\nT}/ }' |
  gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
