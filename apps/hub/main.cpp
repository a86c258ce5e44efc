#include <cstdio>

int main() {
  std::puts("tessary: the hub's window is not built yet");
  return 0;
}
