#include "shell/outside_link.h"

#include <QSet>

namespace {

// Options of Qt's application classes that take the next argument as their value.
bool TakesValue(QStringView option) {
  static const QSet<QString> withValue = {QStringLiteral("platform"),
                                          QStringLiteral("platformpluginpath"),
                                          QStringLiteral("platformtheme"),
                                          QStringLiteral("plugin"),
                                          QStringLiteral("qwindowgeometry"),
                                          QStringLiteral("qwindowicon"),
                                          QStringLiteral("qwindowtitle"),
                                          QStringLiteral("session"),
                                          QStringLiteral("style"),
                                          QStringLiteral("stylesheet"),
                                          QStringLiteral("display"),
                                          QStringLiteral("geometry"),
                                          QStringLiteral("name"),
                                          QStringLiteral("title"),
                                          QStringLiteral("dialogs")};
  return withValue.contains(option.toString());
}

}  // namespace

QString OutsideLink(const QString& text) {
  const QString link = text.trimmed();
  for (const QChar c : link) {
    if (c.category() == QChar::Other_Control) return {};
  }
  return link;
}

QString LinkFromArguments(const QStringList& arguments) {
  bool optionsEnd = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!optionsEnd && argument == QLatin1String("--")) {
      optionsEnd = true;
      continue;
    }
    if (!optionsEnd && argument.startsWith(QLatin1Char('-'))) {
      QStringView option =
          QStringView(argument).mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
      if (!option.contains(QLatin1Char('=')) && TakesValue(option)) ++i;
      continue;
    }
    return OutsideLink(argument);
  }
  return {};
}
