// Stands in for an update installer in the launch tests: writes its arguments, one per line, to the file named by
// VARNO_TEST_MARKER.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  const char *marker = std::getenv("VARNO_TEST_MARKER");
  if (marker == nullptr)
    return 2;
  std::FILE *out = std::fopen(marker, "w");
  if (out == nullptr)
    return 3;
  for (int i = 1; i < argc; ++i)
    std::fprintf(out, "%s\n", argv[i]);
  std::fclose(out);
  return 0;
}
