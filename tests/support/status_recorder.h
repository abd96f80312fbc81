#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_send.h"

// One status event together with what a hook handler would have seen of the client.
struct TStatusEvent {
  THookSocketReason Reason;
  std::string Value;
  std::int64_t DownloadSize;
  std::size_t DocumentSize;
};

const char* ReasonName(THookSocketReason reason);

// Records the status events of a client for as long as it lives.
class TStatusRecorder {
 public:
  explicit TStatusRecorder(THTTPSend& http);
  ~TStatusRecorder();
  TStatusRecorder(const TStatusRecorder&) = delete;
  TStatusRecorder& operator=(const TStatusRecorder&) = delete;

  const std::vector<TStatusEvent>& Events() const { return Events_; }
  std::vector<TStatusEvent> Of(THookSocketReason reason) const;
  // "Reason value" per event, one per line, for readable comparisons.
  std::string Trace() const;
  void Clear() { Events_.clear(); }

 private:
  THTTPSend& Http_;
  std::vector<TStatusEvent> Events_;
};
