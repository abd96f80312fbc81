#include "transfer/file_fetch.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "http/http_headers.h"
#include "transfer/fetch_outcome.h"
#include "transfer/fetch_share.h"
#include "transfer/file_names.h"
#include "transfer/first_request.h"
#include "transfer/range_connections.h"
#include "transfer/whole_file_probe.h"

namespace {

using enum TOutcomeKind;

// Only a file larger than this is worth more connections; a range is never split below the
// other.
constexpr std::int64_t SeveralConnectionsFrom = std::int64_t{8} << 20;
constexpr std::int64_t MinimumSplit = std::int64_t{1} << 20;

// The file requests of one try. The first is the one request of a single connection. When its
// body is the file of known size, the missing bytes become the plan: the first connection goes
// on with its range and then with others, and the other connections start beside it when the
// server serves ranges of a file worth it.
class TFileFetch {
 public:
  TFileFetch(TFileShare& share, THTTPSend& http, const std::string& name, int connections)
      : Share_(share),
        Http_(http),
        First_(share, http, name,
               [this](std::int64_t first, bool alone) { FileBegun(first, alone); }),
        Connections_(connections),
        Abort_(share.Stop.get_token(), [&http] { http.Abort(); }),
        Alone_(share.OthersStop.get_token(), [&share, &http] {
          if (share.Stopped(0)) http.Abort();
        }) {}
  ~TFileFetch() {
    Share_.Stop.request_stop();
    Others_.clear();
  }
  TFileFetch(const TFileFetch&) = delete;
  TFileFetch& operator=(const TFileFetch&) = delete;

  TRunOutcome Run(const std::string& url);

 private:
  void FileBegun(std::int64_t first, bool alone);
  // After the first request: the rest of the plan, then how the file's fetch ended.
  TRunOutcome FinishPlan(TFetchFacts facts);

  TFileShare& Share_;
  THTTPSend& Http_;
  TFirstRequest First_;
  const int Connections_;
  const std::stop_callback<std::function<void()>> Abort_;
  const std::stop_callback<std::function<void()>> Alone_;
  std::vector<std::jthread> Others_;
};

void TFileFetch::FileBegun(std::int64_t first, bool alone) {
  // A body of unknown size is written as it comes.
  if (Share_.Facts.Size <= 0) return;
  const std::int64_t size = Share_.Facts.Size;
  const std::vector<TByteRange> missing = Share_.File.Done().Gaps(0, size);
  Share_.Plan = std::make_unique<TSegmentPlan>(missing, Connections_, MinimumSplit);
  const auto reached = std::find_if(missing.begin(), missing.end(),
                                    [first](const TByteRange& gap) { return gap.End > first; });
  if (reached != missing.end()) Share_.Plan->Assign(0, *reached, size);
  if (alone) {
    Share_.GoSolo(0);
    return;
  }
  const std::string& validator = Share_.Facts.Validator;
  const bool several = Connections_ > 1 && size > SeveralConnectionsFrom && !validator.empty() &&
                       !IsWeakValidator(validator) && First_.ServesRanges();
  if (!several) return;
  Share_.MeasureFirst();
  for (int slot = 1; slot < Connections_; ++slot) {
    Others_.emplace_back([this, facts = Share_.Facts, cookies = Http_.CookieJar(), slot] {
      OtherConnection(Share_, facts, cookies, slot);
    });
  }
}

TRunOutcome TFileFetch::FinishPlan(TFetchFacts facts) {
  // The first connection's range ended where a later range begins: not a failure.
  if (First_.Writer().End() == TWriteEnd::weRangeEnded) facts.Transport.BodyComplete = true;
  const TRunOutcome first = FetchOutcome(facts);
  Share_.Plan->Release(0);
  if (first.Kind == okSuccess) {
    if (!Share_.Stop.stop_requested()) RangeLoop(Share_, Share_.Facts, Http_, 0);
  } else if (first.Kind != okAborted && !Share_.Stopped(0)) {
    Share_.Fail(first, OfTheFile(first));
  }
  Others_.clear();
  if (Share_.TryStop.stop_requested()) return {okAborted};
  if (Share_.Changed) return {okCannotResume};
  const std::lock_guard lock(Share_.Mutex);
  if (Share_.FileFailed) return *Share_.Failure;
  if (Share_.File.Written() == Share_.Facts.Size) return {okSuccess};
  return Share_.Failure.value_or(TRunOutcome{okCutShort});
}

TRunOutcome TFileFetch::Run(const std::string& url) {
  const TFetchFacts facts = First_.Run(url);
  if (!Share_.Plan) return FetchOutcome(facts);
  return FinishPlan(facts);
}

// One fetch of the file over at most this many connections; the share tells whether the
// server's file changed under them.
TRunOutcome FetchOnce(TFileShare& share, THTTPSend& http, const std::string& name,
                      const std::string& url, int connections) {
  TFileFetch fetch(share, http, name, connections);
  return fetch.Run(url);
}

// A direct file takes the name its server gives; an answer that gives none leaves the last one.
void NoteServerName(const TRunInput& input, THeldPart& held, const TFileShare& share) {
  if (input.Kind == TLinkKind::lkDirect && !share.Facts.ServerName.empty()) {
    held.ServerName = share.Facts.ServerName;
  }
}

}  // namespace

std::unique_ptr<THTTPSend> MakeClient(const TRunSettings& settings) {
  auto http = std::make_unique<THTTPSend>();
  http->SetUserAgent(settings.UserAgent);
  http->SetTimeout(settings.TimeoutMs);
  http->SetTlsTrust(settings.Trust);
  http->SetProxies(settings.Proxies);
  http->SetMinimumRate(settings.MinimumRateWindowMs, settings.MinimumRateBytes);
  http->SetTrace(settings.Trace);
  return http;
}

TTransportFacts TransportFactsOf(const THTTPSend& http) {
  return {http.StatusLineArrived(), http.Connected(),  http.BodyComplete(),
          http.DocumentTooLarge(),  http.FirstError(), http.Malformed(),
          http.AddressRefusal(),    http.TlsFailure(), http.CertificateFault(),
          http.ProxyRefusal()};
}

// A kept ".part" is locked before the file request; without one the file is made at the first
// byte of the body, so a request that fails leaves nothing behind. With -c a file of the final
// name that the server shows whole ends the run before it. A file held from an earlier
// try keeps its name. A film keeps the extension of its address, a direct file its name's own. A
// file that changed on the server while its connections fetched it starts over on one connection.
TRunOutcome FetchFile(const TRunInput& input, THeldPart& held, THTTPSend& http,
                      TProgressCounter& progress, TStatusSink& status, const std::string& url,
                      std::stop_token stop) {
  if (!held.File.IsOpen()) {
    held.Extension =
        input.Kind == TLinkKind::lkDirect ? AddressFileName(url).Extension : FileExtension(url);
  }
  const TFileNames names = NamesOf(input, held.Extension);
  if (const auto failure = PrepareFile(input, held, names, stop)) return *failure;
  // Kept bytes of this link are continued as always; only a file without them is asked about.
  if (input.Settings.Continue && !held.File.IsStream() && held.File.Written() == 0) {
    if (const auto whole = ProbeWholeFile(names, http, url, stop)) return *whole;
  }
  const std::string name = names.Numbered(held.NameNumber);
  status.Status({TRunStatus::rsDownloading, name});
  // A stream takes the bytes in order: one connection.
  const int connections =
      held.File.IsStream() ? 1 : std::clamp(input.Settings.Connections, 1, MaxConnections);
  TRunOutcome outcome;
  bool changed = false;
  {
    TFileShare share(input, names.Folder, held.File, progress, status, stop);
    outcome = FetchOnce(share, http, name, url, connections);
    changed = share.Changed;
    NoteServerName(input, held, share);
  }
  if (changed && !stop.stop_requested()) {
    const int error = held.File.Restart();
    if (error != 0) return {okCannotWrite, error};
    const std::unique_ptr<THTTPSend> again = MakeClient(input.Settings);
    again->SetCookieJar(http.CookieJar());
    TFileShare share(input, names.Folder, held.File, progress, status, stop);
    outcome = FetchOnce(share, *again, name, url, 1);
    NoteServerName(input, held, share);
  }
  return outcome.Kind == okSuccess ? CommitFile(held, names) : outcome;
}
