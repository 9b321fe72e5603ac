// Monitor's entry point: wiring only.
#include <cstdio>

int main() {
  std::fprintf(stderr, "Monitor: starting\n");
  return 0;
}
