#pragma once

#include <string>

// A file's path held for one download of this process from the moment its name is chosen, long
// before its ".part" exists on the disk, so that downloads running together never choose the
// same name. Held until released or destroyed. Any thread; one holder on one thread at a time.
class TNameReservation {
 public:
  TNameReservation() = default;
  ~TNameReservation() { Release(); }
  TNameReservation(const TNameReservation&) = delete;
  TNameReservation& operator=(const TNameReservation&) = delete;

  // Holds the path instead of the one held so far; false (and the old one kept) when another
  // holder has it.
  bool Take(const std::string& path);
  void Release();
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};
