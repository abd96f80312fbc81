#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <string>

// The service's search page for the words typed on the page "Wyszukiwarka".

// "." and ".." would leave their path segment (URL handling turns even %2E%2E back into a
// dot segment), and no search is made of dots alone.
bool OnlyDots(const QString& words);
// The search words must stay inside their path segment: a byte that would end the segment,
// start a query or fragment, or begin an escape is escaped, and so is every non-ASCII byte.
QByteArray EncodePathSegment(const QByteArray& bytes);
// The page that lists the service's audio files for the words; spaces become "+".
QUrl SearchAddress(const std::string& serviceDomain, const QString& words);
