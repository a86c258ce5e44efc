// Writes the content-security policy that every page of the hub is served under, before its
// script hashes and style nonce, to the file named by its one argument. The build runs it once;
// the page tests serve exactly that text.
#include "hub/config/context.hpp"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << tessary::hub::config::content_policy().text();
  out.close();
  return out ? 0 : 1;
}
