#include "shell/settings.h"

#include <QDir>

TSettings DefaultSettings() { return TSettings{}; }

QString DownloadFolder() { return QDir::currentPath() + QStringLiteral("/Pobrane Pliki"); }
