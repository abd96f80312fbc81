// The whole program pointed at a service simulator on this machine: KOVARODL_SIM_PORT names its
// port. Lets the suites run the real program's command line against the simulator.
#include <cstdlib>
#include <string>

#include "shell/program_main.h"
#include "tests/support/sim_downloads.h"

int main(int argc, char** argv) {
  const char* port = std::getenv("KOVARODL_SIM_PORT");
  return ProgramMain(argc, argv,
                     sim_downloads::Settings(static_cast<std::uint16_t>(std::atoi(port ? port : "1"))));
}
