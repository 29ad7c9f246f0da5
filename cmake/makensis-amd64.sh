#!/bin/sh
# makensis for CPack: a 64-bit Unicode setup program (the Start-menu entry has a Russian name; a
# 64-bit setup program also runs where only 64-bit programs do, as under Debian's wine64).
exec makensis -X"Target amd64-unicode" "$@"
