# Reads test sources (tests/**/*_test.cpp) and prints one extended regular
# expression a line, matching the ctest names of the tests that compare the
# kernel paths (tests/support/paths.h):
#   - every test of a suite instantiated over the paths (VL_INSTANTIATE_PATHS)
#     or whose fixture derives from PathTest or PathAndParamTest;
#   - every test whose body forces a path (ForEachPath, PathGuard, kCpuPaths,
#     VlSimd_Force*).
# A body runs from its TEST line to the next TEST line of the file.
function flush() {
  if (cur != "" && hit) print "(^|/)" cur "(/|$)"
  cur = ""
  hit = 0
}
function suite(text) { print "(^|/)" text "\\." }
FNR == 1 { flush() }
match($0, /^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P) *\( *[A-Za-z0-9_]+ *, *[A-Za-z0-9_]+/) {
  flush()
  s = substr($0, RSTART, RLENGTH)
  sub(/^[A-Z_]+ *\( */, "", s)
  gsub(/ /, "", s)
  sub(/,/, "\\.", s)
  cur = s
}
/VL_INSTANTIATE_PATHS *\(/ {
  t = $0
  sub(/.*VL_INSTANTIATE_PATHS *\( */, "", t)
  sub(/ *\).*/, "", t)
  suite(t)
}
/^ *(class|struct) +[A-Za-z0-9_]+ *: *public +(::)?(vltest::)?(PathTest|PathAndParamTest)/ {
  t = $0
  sub(/^ *(class|struct) +/, "", t)
  sub(/[ :].*/, "", t)
  suite(t)
}
/ForEachPath|PathGuard|kCpuPaths|VlSimd_Force/ { if (cur != "") hit = 1 }
END { flush() }
