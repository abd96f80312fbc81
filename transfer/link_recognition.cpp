#include "transfer/link_recognition.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>

#include "http/ascii_text.h"
#include "http/url_parts.h"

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

// The first address of the text that begins with "http://" or "https://" (in any case) and
// names a host, up to a blank, a control character or a character no address holds; its
// fragment never goes to a server. Empty when there is none.
std::string DirectAddressIn(const std::string& text) {
  const std::string lower = ascii_text::ToLower(text);
  for (std::size_t from = 0; from < lower.size();) {
    const std::size_t start = std::min(lower.find("http://", from), lower.find("https://", from));
    if (start == std::string::npos) return {};
    std::size_t end = start;
    while (end < text.size() && !ascii_text::IsBlank(text[end]) && text[end] != '\x7F' &&
           text[end] != '"' && text[end] != '<' && text[end] != '>') {
      ++end;
    }
    const std::string address = text.substr(start, end - start);
    const TUrlParts url = SplitUrl(address);
    if (!url.Host.empty() && url.HostValid && PortIsValid(url.Port)) {
      return address.substr(0, address.find('#'));
    }
    from = start + 1;
  }
  return {};
}

TLinkParts DirectLink(const std::string& text) {
  TLinkParts parts;
  parts.PageUrl = DirectAddressIn(text);
  if (parts.PageUrl.empty()) return parts;
  parts.Kind = TLinkKind::lkDirect;
  parts.LinkKey = parts.PageUrl;
  return parts;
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
  if (!match.hasMatch()) return DirectLink(text);
  const QString kind = match.captured(3);
  if (kind != QLatin1String("audio") && kind != QLatin1String("film")) return DirectLink(text);
  parts.Kind = kind == QLatin1String("audio") ? TLinkKind::lkAudio : TLinkKind::lkFilm;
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

TFileNameParts LinkFileName(const std::string& linkText, const TLinkParts& parts) {
  if (parts.Kind == TLinkKind::lkDirect) return AddressFileName(parts.PageUrl);
  return {FileTitle(linkText, parts.LinkKey), AudioExtension};
}
