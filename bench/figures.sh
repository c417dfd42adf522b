# Shell functions that bench/run and bench/compare-minibench share; sourced, not run.

# median: the median of the numbers on standard input, one a line (the mean of the two
# middle ones for an even count); nothing for none.
median() {
  sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# figure_lines LOG: the "figure NAME VALUE" lines of a program's output (Wine's output
# ends its lines in CRLF).
figure_lines() {
  tr -d '\r' <"$1" | grep '^figure ' || true
}
