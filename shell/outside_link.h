#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// How many values an option of Qt's application classes takes (option without its dashes and
// without "=value"): 0 or 1; -1 when it is none of Qt's.
int QtOptionValues(QStringView option);

// The text without blanks at its ends; empty when it holds a control character, which no
// link has.
QString OutsideLink(const QString& text);

// The links of a text that may hold several (a paste, a drop), in order: the words separated
// by white space that are links of the service. Empty when there is none.
QStringList LinksInText(const QString& text, const std::string& serviceDomain);
