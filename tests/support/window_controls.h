#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>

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
