#pragma once

#include <QString>
#include <QStringList>

// A link handed to the program from outside (a browser, a terminal, a second start): the
// first argument that is neither an option of Qt's nor the value of one. arguments[0] is the
// program. Empty when there is none or when OutsideLink rejects it.
QString LinkFromArguments(const QStringList& arguments);

// The text without blanks at its ends; empty when it holds a control character, which no
// link has.
QString OutsideLink(const QString& text);
