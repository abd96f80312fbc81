#include "http/proxy.h"
#include "shell/program_main.h"
#include "shell/settings.h"

// The program as users start it: the built-in settings and the proxies of its environment.
int main(int argc, char** argv) {
  TSettings settings = DefaultSettings();
  settings.Run.Proxies = ProxiesFromEnvironment();
  return ProgramMain(argc, argv, settings);
}
