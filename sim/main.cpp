// pelk-sim: a simulated PELK device for trying the flashers without hardware.
#include <cstdio>

#include "sim_options.h"
#include "sim_server.h"

int main(int argc, char **argv) {
  pelk::sim::SimOptions options;
  std::string error;
  if (!pelk::sim::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "pelk-sim: %s\n%s", error.c_str(), "Try 'pelk-sim --help'.\n");
    return 2;
  }
  if (options.help) {
    std::fputs(pelk::sim::HelpText().c_str(), stdout);
    return 0;
  }
  return pelk::sim::RunServer(options);
}
