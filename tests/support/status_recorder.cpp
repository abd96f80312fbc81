/*
 * Attaches a status callback to a client's socket that logs every event together with the client's
 * download size and document size at that moment, and detaches it again when the recorder dies. Of
 * filters that log by reason, and Trace turns it into one line per event.
 */
#include "tests/support/status_recorder.h"

const char* ReasonName(THookSocketReason reason) {
  static const char* const names[] = {
      "ResolvingBegin", "ResolvingEnd", "SocketCreate", "SocketClose", "Bind",
      "Connect",        "CanRead",      "CanWrite",     "Listen",      "Accept",
      "ReadCount",      "WriteCount",   "Wait",         "Error"};
  // The reason's enum value indexes this table directly, so the names must stay in the same order
  // as THookSocketReason.
  return names[reason];
}

TStatusRecorder::TStatusRecorder(THTTPSend& http) : Http_(http) {
  Http_.Sock().SetOnStatus(
      [this](TTCPBlockSocket*, THookSocketReason reason, const std::string& value) {
        // The sizes are read inside the callback, so each event keeps the figures as they stood
        // when it fired.
        Events_.push_back({reason, value, Http_.DownloadSize(), Http_.Document().Size()});
      });
}

TStatusRecorder::~TStatusRecorder() { Http_.Sock().SetOnStatus({}); }

std::vector<TStatusEvent> TStatusRecorder::Of(THookSocketReason reason) const {
  std::vector<TStatusEvent> found;
  for (const TStatusEvent& event : Events_)
    if (event.Reason == reason) found.push_back(event);
  return found;
}

std::string TStatusRecorder::Trace() const {
  std::string trace;
  for (const TStatusEvent& event : Events_) {
    trace += ReasonName(event.Reason);
    if (!event.Value.empty()) trace += " " + event.Value;
    trace += "\n";
  }
  return trace;
}
