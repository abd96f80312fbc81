#pragma once

// The window's controls as one table and the layout that places them: each control at its
// designed place, stretched so that every text fits the font and style in use.

#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <cstdint>
#include <string>

#include "shell/settings.h"
#include "shell/settings_config.h"

namespace window_layout {

inline const QString DesignedCaption = QStringLiteral("KovaroDL");
inline const QString VersionText = QString::fromUtf8(kovaro::config::Version);
inline const QString DownloadFolderName = QString::fromUtf8(kovaro::config::DownloadFolderName);
// Translated where shown: the translator is installed after these are made.
inline constexpr char DotWordsText[] =
    QT_TRANSLATE_NOOP("TMainForm", "Wpisz słowa do wyszukania: same kropki niczego nie znajdą.");
// The two captions of the pause button: it pauses a running download and resumes a paused one.
inline constexpr char PauseText[] = QT_TRANSLATE_NOOP("TMainForm", "&Wstrzymaj");
inline constexpr char ResumeText[] = QT_TRANSLATE_NOOP("TMainForm", "&Wznów");
// The speed limits offered, in bytes a second in the units of the speed read-out (a KB is 1000
// bytes there); 0: none.
inline constexpr std::int64_t SpeedLimits[] = {0,       256000,  512000,  1000000,
                                               2000000, 5000000, 10000000};
// The choices of "Jednocześnie" run from one to this.
inline constexpr int MostAtOnce = TUserSettings::MaxAtOnce;
// What the page "Kolejka" adds to the window's height; the rest of the window's size is that of
// the page control and the status bar in the table.
inline constexpr int QueueExtraHeight = 168;

// Makes the window's controls from the table, in the font the window is drawn in, each at its
// place in the layout stretched to fit, with their tips, pointers and Tab order; returns the
// stretch.
QSizeF MakeWindowControls(QWidget& window);
// A control's place in the designed layout.
QRect DesignedRectangle(const char* name);
// The designed layout stretched across and down, edge by edge, so that neighbours stay neighbours.
QRect Stretched(const QRect& designed, const QSizeF& stretch);
// A read-out longer than its field shows its leading digits, not its unit; the tip shows it whole.
void ShowReadOut(QLineEdit* edit, const std::string& text);
// Link field background indexed by read-only: the inactive window colour, else the base colour.
QColor LinkFieldColor(const QPalette& palette, bool readOnly);
QString TranslatedText(const char* text);
// The folder button's caption: the default folder's name with its Alt key marked.
QString FolderButtonCaption();
// "Bez limitu", "256 KB/s", "1 MB/s": a limit in the units of the speed read-out.
QString SpeedLimitText(std::int64_t limit);
}  // namespace window_layout
