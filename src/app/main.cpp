#include <cstdio>

int main() {
  std::puts("Corvalen: the window is not built yet");
  return 0;
}
