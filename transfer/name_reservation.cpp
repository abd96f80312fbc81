/*
 * Keeps one process-wide set of held paths under a mutex; each holder swaps its path for a new one
 * only when no other holder has that path.
 */
#include "transfer/name_reservation.h"

#include <mutex>
#include <set>

namespace {

// The paths every holder of the process holds.
struct TReserved {
  std::mutex Mutex;
  std::set<std::string> Paths;
};

TReserved& Reserved() {
  static TReserved reserved;
  return reserved;
}

}  // namespace

bool TNameReservation::Take(const std::string& path) {
  if (path == Path_) return true;
  TReserved& reserved = Reserved();
  const std::lock_guard lock(reserved.Mutex);
  if (!reserved.Paths.insert(path).second) return false;
  // The old path is given back only after the new one is in, so a refusal leaves it held.
  if (!Path_.empty()) reserved.Paths.erase(Path_);
  Path_ = path;
  return true;
}

void TNameReservation::Release() {
  if (Path_.empty()) return;
  TReserved& reserved = Reserved();
  const std::lock_guard lock(reserved.Mutex);
  reserved.Paths.erase(Path_);
  Path_.clear();
}
