# ARM instructions executed by a run under qemu-arm -d in_asm,exec,nochain:
# each block's length from the in_asm listing, times the number of times the
# exec log shows it. Prints the total.
function key(s) { sub(/^0x/, "", s); sub(/:$/, "", s); sub(/^0+/, "", s); return s }
/^IN:/ { inblock = 1; first = ""; n = 0; next }
inblock && /^0x/ { if (first == "") first = key($1); n++; next }
inblock && /^$/ { if (first != "") len[first] = n; inblock = 0; next }
/^Trace/ { split($0, f, "/"); total += len[key(f[2])]; next }
END { printf "%d\n", total }
