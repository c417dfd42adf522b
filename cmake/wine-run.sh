#!/bin/sh
# Runs one Windows program under Wine with a quiet, display-less environment.
# WINEPREFIX comes from the caller (scripts/test sets one per build folder).
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
exec wine "$@" </dev/null
