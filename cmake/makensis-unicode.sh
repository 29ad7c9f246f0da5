#!/bin/sh
# makensis for CPack, building a Unicode setup program: the Start-menu entry has a Russian name.
exec makensis -X"Unicode true" "$@"
