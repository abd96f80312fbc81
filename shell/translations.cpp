#include "shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QString ProgramLanguage(const QStringList& uiLanguages) {
  const QString first = uiLanguages.value(0);
  if (first.isEmpty() || first == QLatin1String("C") || first == QLatin1String("POSIX"))
    return QStringLiteral("pl");
  const QString language = QLocale(first).name().section(QLatin1Char('_'), 0, 0);
  // QLocale("C") and an unknown name both come back as "C".
  if (language == QLatin1String("C") || language == QLatin1String("pl"))
    return QStringLiteral("pl");
  return QStringLiteral("en");
}

void InstallTranslations() {
  InstallTranslations(ProgramLanguage(QLocale::system().uiLanguages()));
}

void InstallTranslations(const QString& language) {
  QCoreApplication* app = QCoreApplication::instance();
  for (QTranslator* installed :
       app->findChildren<QTranslator*>(QString(), Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  // The Polish catalogue holds the plural forms of the source texts only.
  auto* own = new QTranslator(app);
  if (own->load(QStringLiteral(":/i18n/kovarodl_") + language + QStringLiteral(".qm")))
    QCoreApplication::installTranslator(own);
  // Qt's own texts are written in English.
  if (language == QLatin1String("en")) return;
  auto* qt = new QTranslator(app);
  if (qt->load(QStringLiteral("qtbase_") + language,
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
}
