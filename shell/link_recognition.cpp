/*
 * Finds the first audio or film link on the service's domain in a text with one regular
 * expression, and splits it into the link's base address and its key.
 */
#include "shell/link_recognition.h"

#include <QRegularExpression>
#include <QString>

namespace {

// The domain goes in unescaped and without its first character, whose place "\w" takes.
QString LinkPattern(const std::string& serviceDomain) {
  // The domain's "." stays unescaped, so it matches any character.
  const std::string domainTail = serviceDomain.empty() ? std::string() : serviceDomain.substr(1);
  return QStringLiteral(R"(http://([a-z0-9]{1}[a-zA-Z0-9\-\.]+)\w)") +
         QString::fromStdString(domainTail) +
         QStringLiteral(R"(\/(.+?)\/([a-zA-Z0-9\-\.\/]+)\/([a-zA-Z0-9\-\.\/]+))");
}

}  // namespace

TLinkParts RecogniseLink(const std::string& text, const std::string& serviceDomain) {
  TLinkParts parts;
  // Without UseUnicodePropertiesOption "\w" stays ASCII.
  const QRegularExpression pattern(LinkPattern(serviceDomain),
                                   QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = pattern.match(QString::fromStdString(text));
  if (!match.hasMatch()) return parts;
  const QString kind = match.captured(2);
  // The first path segment names the kind; any kind other than these two leaves the link
  // unrecognised.
  if (kind != QLatin1String("audio") && kind != QLatin1String("film")) return parts;
  parts.Recognised = true;
  parts.IsAudio = kind == QLatin1String("audio");
  parts.LinkKey = match.captured(3).toStdString();
  parts.LinkBaseUrl = "http://" + match.captured(1).toStdString() + serviceDomain;
  return parts;
}
