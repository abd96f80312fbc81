#include "transfer/link_recognition.h"

#include <QRegularExpression>
#include <QString>

namespace {

// The domain goes in unescaped and without its first character, whose place "\w" takes. The
// host's prefix ends with a dot, so the base address always names a host under the domain.
QString LinkPattern(const std::string& serviceDomain) {
  const std::string domainTail = serviceDomain.empty() ? std::string() : serviceDomain.substr(1);
  return QStringLiteral(R"((https?)://([a-z0-9]{1}[a-zA-Z0-9\-\.]*\.)\w)") +
         QString::fromStdString(domainTail) +
         QStringLiteral(R"(\/(.+?)\/([a-zA-Z0-9\-\.\/]+)\/([a-zA-Z0-9\-\.\/]+))");
}

// The link's path ends where a query, a fragment, white space or a control character begins.
bool EndsPath(QChar c) {
  return c == u'?' || c == u'#' || c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F;
}

}  // namespace

TLinkParts RecogniseLink(const std::string& text, const std::string& serviceDomain) {
  TLinkParts parts;
  if (text.size() > MaxLinkBytes) return parts;
  // Without UseUnicodePropertiesOption "\w" stays ASCII.
  const QRegularExpression pattern(LinkPattern(serviceDomain),
                                   QRegularExpression::DotMatchesEverythingOption);
  const QString linkText = QString::fromStdString(text);
  const QRegularExpressionMatch match = pattern.match(linkText);
  if (!match.hasMatch()) return parts;
  const QString kind = match.captured(3);
  if (kind != QLatin1String("audio") && kind != QLatin1String("film")) return parts;
  parts.Recognised = true;
  parts.IsAudio = kind == QLatin1String("audio");
  parts.LinkKey = match.captured(4).toStdString();
  // The service's page and document are asked for over the link's own scheme.
  parts.LinkBaseUrl =
      match.captured(1).toStdString() + "://" + match.captured(2).toStdString() + serviceDomain;
  // From the slash that follows the domain on.
  const qsizetype pathStart = match.capturedStart(3) - 1;
  qsizetype pathEnd = pathStart;
  while (pathEnd < linkText.size() && !EndsPath(linkText[pathEnd])) ++pathEnd;
  parts.PageUrl = parts.LinkBaseUrl + linkText.mid(pathStart, pathEnd - pathStart).toStdString();
  return parts;
}
