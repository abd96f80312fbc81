#pragma once

#include <QString>
#include <QStringList>

// The program's language for the user's list of languages (QLocale::uiLanguages()): "pl" for
// Polish and where no language is named (C, POSIX), "en" for any other.
QString ProgramLanguage(const QStringList& uiLanguages);

// Installs the program's catalogue and Qt's own for the user's language on the running
// application; the numbers keep the regional format of QLocale::system().
void InstallTranslations();
// The same for a language of ProgramLanguage's; replaces the catalogues installed before.
void InstallTranslations(const QString& language);
