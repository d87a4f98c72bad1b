#include <cstdio>
#include <string>
#include <vector>

#include "app/launch_options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto mode = kestova::parse_launch_options(args);
  if (!mode.ok()) {
    std::fprintf(stderr, "Kestova: %s\n", mode.message().c_str());
    return 2;
  }
  std::fprintf(stderr, "Kestova: the application window is not part of this build yet.\n");
  return 1;
}
