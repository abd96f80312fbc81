/*
 * The file's first request and the sink that takes its body. Run builds a resume ask from the held
 * part, then sends a GET with a range and an If-Range, following redirections and at most one
 * start-over until an answer ends the loop. The constructor sets TFileSink as the client's body
 * sink, and the destructor unsets it. The sink judges each answer with DecideResume: a continued
 * body writes from its first byte, a whole body restarts the part under a new identity, and any
 * other body is skipped or refused. Run gathers the writer's, sink's, redirection's and
 * transport's facts into one TFetchFacts.
 */
#include "transfer/first_request.h"

#include <sys/stat.h>

#include <algorithm>

#include "http/ascii_text.h"
#include "http/http_headers.h"
#include "transfer/content_disposition.h"

namespace {

using enum TOutcomeKind;

// Kept bytes are continued only for the same link's file, from the first byte missing; a whole
// one is asked for its last byte, to learn that the server still has that file.
TResumeAsk AskFor(const TPartFile& file) {
  TResumeAsk ask;
  if (file.IsOpen() && file.Identity().Known() && file.Written() > 0) {
    ask.Kept = file.Identity();
    ask.KeptBytes = file.Written();
    const std::vector<TByteRange> missing = file.Done().Gaps(0, ask.Kept.Size);
    // Kept size 1000 with bytes 0..399 done gives the first gap at 400, so From = 400. With no
    // gap, From = 999 asks for the last byte only.
    ask.From = missing.empty() ? ask.Kept.Size - 1 : missing.front().Begin;
  }
  return ask;
}

}  // namespace

bool TFileSink::OpenForWhole() {
  TPartFile& file = Share_.File;
  if (file.IsOpen()) return true;
  ::mkdir(Share_.Folder.c_str(), 0777);
  FileError_ = file.Open(Share_.Folder, Name_);
  // A second name made for it since it was chosen: set aside like another link's part.
  if (FileError_ == EMLINK) return Refuse(TFileRefusal::rfOtherLink);
  if (FileError_ != 0) return Refuse(TFileRefusal::rfOpen);
  // Another download kept its bytes under the name since it was chosen.
  if (file.Identity().Known() && file.Identity().Key != Share_.Input.LinkKey) {
    // Released so this download does not hold another link's part.
    file.Release();
    return Refuse(TFileRefusal::rfOtherLink);
  }
  return true;
}

std::string TFileSink::ServerName() const {
  return DispositionFileName(FindHeader(Http_.Headers(), "content-disposition"));
}

bool TFileSink::Begun(std::int64_t first, bool alone) {
  Taken_ = true;
  Writer_.Begin(first);
  OnBegun_(first, alone);
  return true;
}

bool TFileSink::BeginWhole(TBodyFraming framing, std::int64_t length,
                           const std::string& validator) {
  if (!OpenForWhole()) return true;
  TPartFile& file = Share_.File;
  // Kept bytes and an old identity go before a whole body is written from byte 0.
  if (file.Written() > 0 || file.Identity().Known()) {
    FileError_ = file.Restart();
    if (FileError_ != 0) return Refuse(TFileRefusal::rfIdentity);
  }
  std::int64_t announced = -1;
  // Only a positive announced length becomes the identity. A chunked or empty body leaves
  // announced at -1, so progress has no total.
  if (framing == bfLength && length > 0) {
    FileError_ = file.SetIdentity({Share_.Input.LinkKey, length, validator});
    if (FileError_ != 0) return Refuse(TFileRefusal::rfIdentity);
    announced = length;
  }
  Share_.Facts = {Url_, announced, validator, ServerName()};
  Share_.Progress.BeginBody(0, announced);
  return Begun(0, false);
}

bool TFileSink::BeginContinued(std::int64_t first, bool alone) {
  Share_.Facts = {Url_, Ask_.Kept.Size, Ask_.Kept.Validator, ServerName()};
  Share_.Progress.BeginBody(Ask_.KeptBytes, Ask_.Kept.Size);
  Share_.Status.Status({TRunStatus::rsResuming, Name_});
  return Begun(first, alone);
}

bool TFileSink::BeginBody(int code, TBodyFraming framing, std::int64_t length) {
  // Reset for each answer: the same sink sees every answer of a redirection chain and of a
  // start-over.
  Verdict_ = TResumeVerdict::rvNotFile;
  Refusal_ = TFileRefusal::rfNone;
  Taken_ = false;
  // Returning false leaves the body, such as an error page, with the client.
  if (code != 200 && code != 206) return false;
  if (Http_.BodyEncoded()) return Refuse(TFileRefusal::rfEncoded);
  const std::string validator = FindValidator(Http_.Headers());
  const TResumeAnswer answer{code, FindHeader(Http_.Headers(), "content-range"), validator, length};
  const TResumeDecision decision = DecideResume(Ask_, answer);
  Verdict_ = decision.Verdict;
  switch (Verdict_) {
    case TResumeVerdict::rvContinue:
      // The same file served whole: the server serves no ranges.
      return BeginContinued(decision.First, code == 200);
    case TResumeVerdict::rvWhole:
      return BeginWhole(framing, length, validator);
    case TResumeVerdict::rvNotFile:
      return false;
    case TResumeVerdict::rvCommit:
    case TResumeVerdict::rvStartOver:
    case TResumeVerdict::rvMismatch:
      // Returns true, so the body is taken but Write answers ECANCELED and ends it.
      return Skip();
  }
  return false;
}

TFirstRequest::TFirstRequest(TFileShare& share, THTTPSend& http, const std::string& name,
                             TFileSink::TOnBegun onBegun)
    : Share_(share), Http_(http), Sink_(share, http, name, std::move(onBegun)) {
  Http_.SetBodySink(&Sink_);
}

void TFirstRequest::Send(const std::string& url) {
  Http_.Headers().clear();
  Http_.Document().Clear();
  Sink_.SetAsk(Ask_, url);
  Http_.SetRangeFrom(Ask_.From);
  Http_.SetRangeTo(-1);
  // Sent only with a range, so a changed file comes whole instead of a range of other bytes.
  Http_.SetIfRange(Ask_.From >= 0 ? Ask_.Kept.Validator : std::string());
  Http_.SendRequest("GET", url);
}

// The verdict on the last answer, also on one whose body was not taken (a 416).
TResumeVerdict TFirstRequest::Verdict() const {
  // A 416's body is never begun, so the sink's verdict is stale and the answer is judged here from
  // its headers.
  if (Http_.ResultCode() != 416) return Sink_.Verdict();
  const TResumeAnswer answer{416, FindHeader(Http_.Headers(), "content-range"),
                             FindValidator(Http_.Headers()), Http_.AnnouncedLength()};
  return DecideResume(Ask_, answer).Verdict;
}

TFirstRequest::TStep TFirstRequest::Redirected(std::string& target) {
  const std::string next = ResolveLocation(target, FindLocation(Http_.Headers()));
  if (next.empty()) {
    Redirection_ = TRunOutcome{okRedirectWithoutAddress};
    return TStep::fsEnd;
  }
  // A loop would never end; a chain longer than any server needs is taken for one.
  if (static_cast<int>(Visited_.size()) >= MaxRedirections ||
      std::find(Visited_.begin(), Visited_.end(), next) != Visited_.end()) {
    Redirection_ = TRunOutcome{okTooManyRedirects};
    return TStep::fsEnd;
  }
  Visited_.push_back(next);
  target = next;
  return TStep::fsFollow;
}

TFirstRequest::TStep TFirstRequest::Next(const std::string& url, std::string& target) {
  if (IsRedirectCode(Http_.ResultCode())) return Redirected(target);
  const bool judged =
      !Sink_.Writer().Fault() && !Http_.Sock().Aborted() && Http_.StatusLineArrived();
  if (StartedOver_ || !judged || Verdict() != TResumeVerdict::rvStartOver) return TStep::fsEnd;
  StartedOver_ = true;
  // A cleared ask makes the next Send ask for the whole file without a range.
  Ask_ = {};
  if (Share_.File.IsOpen()) RestartError_ = Share_.File.Restart();
  if (RestartError_ != 0) return TStep::fsEnd;
  Visited_ = {url};
  target = url;
  return TStep::fsStartOver;
}

TFetchFacts TFirstRequest::Run(const std::string& url) {
  Ask_ = AskFor(Share_.File);
  Visited_ = {url};
  std::string target = url;
  TStep step = TStep::fsAsk;
  while (step != TStep::fsEnd) {
    Send(target);
    step = Next(url, target);
  }
  const TSlotWriter& writer = Sink_.Writer();
  // A file error is reported only when the writer ended on one.
  const int sinkError = writer.End() == TWriteEnd::weFileError ? writer.FileError() : 0;
  return {writer.Fault(),     RestartError_,
          Sink_.Refusal(),    Sink_.FileError(),
          Redirection_,       Http_.Sock().Aborted(),
          sinkError,          TransportFactsOf(Http_),
          Http_.ResultCode(), Verdict()};
}

bool TFirstRequest::ServesRanges() const {
  // A 206 proves ranges even without an Accept-Ranges header.
  return Http_.ResultCode() == 206 ||
         ascii_text::ToLower(FindHeader(Http_.Headers(), "accept-ranges")) == "bytes";
}
