#pragma once

#include <QString>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <future>

#include "shell/single_instance.h"

// A later copy's hand-over from a thread of its own, as from another process: the first copy,
// on the calling thread, takes and acknowledges it from the event loop while this waits. Returns
// how many links were acknowledged; -1 when the hand-over did not end within waitMs.
inline int HandOverFromLaterCopy(const QString& name, const QString& dir, const QStringList& links,
                                 int waitMs = 10000) {
  auto handed = std::async(std::launch::async, [name, dir, links] {
    return TSingleInstanceGuard(name, dir).HandOver(links, 2000);
  });
  const bool ended = QTest::qWaitFor(
      [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      waitMs);
  return ended ? handed.get() : -1;
}
