#include "transfer/whole_file_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "http/http_headers.h"
#include "transfer/first_request.h"
#include "transfer/resume_verdict.h"

namespace {

using enum TOutcomeKind;

// Ends every body at its first bytes: the answer's head says all the question needs.
class THeadOnly final : public TBodySink {
 public:
  bool BeginBody(int, TBodyFraming, std::int64_t) override { return true; }
  int Write(const char*, std::size_t) override { return ECANCELED; }
};

// Sends the question to url and then to where redirections lead; false when they lead nowhere
// or in a circle.
bool AskPastTheEnd(THTTPSend& http, const std::string& url, std::int64_t size) {
  std::vector<std::string> visited{url};
  std::string target = url;
  for (;;) {
    http.Headers().clear();
    http.Document().Clear();
    http.SetRangeFrom(size);
    http.SetRangeTo(-1);
    http.SetIfRange({});
    http.SendRequest("GET", target);
    if (!IsRedirectCode(http.ResultCode())) return true;
    const std::string next = ResolveLocation(target, FindLocation(http.Headers()));
    if (next.empty() || static_cast<int>(visited.size()) > TFirstRequest::MaxRedirections ||
        std::find(visited.begin(), visited.end(), next) != visited.end()) {
      return false;
    }
    visited.push_back(next);
    target = next;
  }
}

}  // namespace

std::optional<TRunOutcome> ProbeWholeFile(const TFileNames& names, THTTPSend& http,
                                          const std::string& url, std::stop_token stop) {
  const std::string name = names.Numbered(1);
  struct stat st {};
  // A path the user named was followed already; a name from a title never is.
  if (::lstat((names.Folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size <= 0) {
    return std::nullopt;
  }
  THeadOnly sink;
  http.SetBodySink(&sink);
  bool answered = false;
  {
    const std::stop_callback abort(stop, [&http] { http.Abort(); });
    answered = !stop.stop_requested() && AskPastTheEnd(http, url, st.st_size);
  }
  http.SetBodySink(nullptr);
  if (stop.stop_requested()) return TRunOutcome{okAborted};
  // The network's failure is the try's: told now, not met again by the download.
  if (!http.StatusLineArrived()) {
    return TransportFailure(TransportFactsOf(http)).value_or(TRunOutcome{okNoAnswer});
  }
  const TResumeAnswer answer{http.ResultCode(), FindHeader(http.Headers(), "content-range"),
                             FindValidator(http.Headers()), http.AnnouncedLength()};
  if (answered && ShowsWholeFile(st.st_size, answer)) {
    return TRunOutcome{okAlreadyComplete, 0, name};
  }
  return std::nullopt;
}
