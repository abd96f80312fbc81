#include "tests/support/status_recorder.h"

const char* ReasonName(THookSocketReason reason) {
  static const char* const names[] = {
      "ResolvingBegin", "ResolvingEnd", "SocketCreate", "SocketClose", "Bind",
      "Connect",        "CanRead",      "CanWrite",     "Listen",      "Accept",
      "ReadCount",      "WriteCount",   "Wait",         "Error"};
  return names[reason];
}

TStatusRecorder::TStatusRecorder(THTTPSend& http) : http_(http) {
  http_.Sock().SetOnStatus([this](TTCPBlockSocket*, THookSocketReason reason, const std::string& value) {
    events_.push_back({reason, value, http_.DownloadSize(), http_.Document().Size()});
  });
}

TStatusRecorder::~TStatusRecorder() { http_.Sock().SetOnStatus({}); }

std::vector<TStatusEvent> TStatusRecorder::Of(THookSocketReason reason) const {
  std::vector<TStatusEvent> found;
  for (const TStatusEvent& event : events_)
    if (event.Reason == reason) found.push_back(event);
  return found;
}

std::string TStatusRecorder::Trace() const {
  std::string trace;
  for (const TStatusEvent& event : events_) {
    trace += ReasonName(event.Reason);
    if (!event.Value.empty()) trace += " " + event.Value;
    trace += "\n";
  }
  return trace;
}
