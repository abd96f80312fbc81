#pragma once

#include "shell/settings.h"

// The whole program behind main(): the command line, the single-instance guard and the window.
// Tests start it with settings that point at a simulator.
int ProgramMain(int argc, char** argv, const TSettings& settings);

class TSingleInstanceGuard;
class TMainForm;
// The running window takes the links later copies hand over, and acknowledges them once its
// queue file holds them.
void TakeHandOvers(TSingleInstanceGuard& guard, TMainForm& form);
