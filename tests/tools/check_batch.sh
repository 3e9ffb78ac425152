#!/usr/bin/env bash
# Splits an rnews batch by its own counts, as a news server would, and says
# whether every count fits: exit status 0 when each "#! rnews N" line is
# followed by exactly N bytes up to the next marker or the end.
set -euo pipefail
LC_ALL=C awk '
    BEGIN { left = -1; messages = 0; bad = 0 }
    left <= 0 {
        if ($0 !~ /^#! rnews [1-9][0-9]*$/) { bad = 1; exit }
        left = substr($0, 10) + 0; messages++; next
    }
    { left -= length($0) + 1; if (left < 0) { bad = 1; exit } }
    END {
        if (bad || left != 0) { print "  the counts do NOT fit"; exit 1 }
        print "  " messages " messages; every count is exactly the bytes up to the next marker"
    }' "$1"
