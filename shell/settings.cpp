#include "shell/settings.h"

TSettings DefaultSettings() { return TSettings{}; }
