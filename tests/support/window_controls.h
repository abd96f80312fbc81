#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>
#include <QtGlobal>
#include <memory>
#include <tuple>

// The window's controls are private: tests find them by the layout's names, as the layout does.
template <typename T>
T* Control(const QObject& window, const char* name) {
  T* control = window.findChild<T*>(QLatin1String(name));
  if (control == nullptr) qFatal("The window has no control %s of the asked type", name);
  return control;
}

template <typename T>
T* Control(const QObject* window, const char* name) {
  return Control<T>(*window, name);
}

template <typename T, typename TWindow>
T* Control(const std::unique_ptr<TWindow>& window, const char* name) {
  return Control<T>(*window, name);
}

// The Alt keys of the buttons a user can reach together: those of each page with those that every
// page shows. Returns what is wrong: a button without its key, or a key two buttons share. extra
// names the other captions a button takes (the pause button's resume), by objectName.
inline QStringList AltKeyFaults(const QWidget& window,
                                const QList<QPair<const char*, QString>>& extra = {}) {
  const auto* pages = Control<QTabWidget>(window, "PageControl1");
  QStringList faults;
  for (int page = 0; page < pages->count(); ++page) {
    QList<std::tuple<QKeySequence, const QAbstractButton*, QString>> keys;
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
      // The tab row's own scroll buttons are no control of the window.
      if (button->objectName().isEmpty()) continue;
      const QWidget* parent = button->parentWidget();
      if (parent != &window && parent != pages->widget(page)) continue;
      QStringList captions{button->text()};
      for (const auto& [name, caption] : extra)
        if (button->objectName() == QLatin1String(name)) captions << caption;
      for (const QString& caption : captions) {
        const QKeySequence key = QKeySequence::mnemonic(caption);
        if (key.isEmpty()) faults << caption + QStringLiteral(": no Alt key");
        for (const auto& [other, otherButton, otherCaption] : keys)
          if (!key.isEmpty() && other == key && otherButton != button)
            faults << caption + QStringLiteral(" and ") + otherCaption;
        keys.append({key, button, caption});
      }
    }
  }
  return faults;
}
