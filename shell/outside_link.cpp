/*
 * Prepares text that comes from outside the program: it tells how many values a Qt option takes,
 * trims a single link and rejects one that holds control characters, and picks the service's links
 * out of a longer text.
 */
#include "shell/outside_link.h"

#include <QRegularExpression>
#include <QSet>

#include "transfer/link_recognition.h"

int QtOptionValues(QStringView option) {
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
                                          QStringLiteral("dialogs"),
                                          QStringLiteral("visual")};
  static const QSet<QString> flags = {QStringLiteral("reverse"),      QStringLiteral("widgetcount"),
                                      QStringLiteral("nograb"),       QStringLiteral("dograb"),
                                      QStringLiteral("sync"),         QStringLiteral("testability"),
                                      QStringLiteral("qmljsdebugger")};
  const QString name = option.toString();
  // Names are compared exactly and are case-sensitive, so "Style" gives -1.
  if (withValue.contains(name)) return 1;
  if (flags.contains(name)) return 0;
  return -1;
}

QString OutsideLink(const QString& text) {
  const QString link = text.trimmed();
  // Only Cc characters such as a newline, tab or NUL count. trimmed() has already removed blanks
  // at the ends, so "  x\n" gives "x", but "a\nb" gives an empty string.
  for (const QChar c : link) {
    if (c.category() == QChar::Other_Control) return {};
  }
  return link;
}

QStringList LinksInText(const QString& text, const std::string& serviceDomain) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QStringList links;
  // Any run of white space separates words. Each word is tested as it stands, without OutsideLink,
  // and the links are kept in the text's order, duplicates included.
  for (const QString& word : text.split(blanks, Qt::SkipEmptyParts)) {
    if (RecogniseLink(word.toStdString(), serviceDomain).Recognised()) links << word;
  }
  return links;
}
