#include "transfer/file_fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "http/ascii_text.h"
#include "http/http_headers.h"
#include "transfer/fetch_outcome.h"
#include "transfer/rate_limit.h"
#include "transfer/resume_verdict.h"
#include "transfer/segment_plan.h"

namespace {

using enum TOutcomeKind;

// A connection's range is fetched: its request ends there, without being a failure.
constexpr int SegmentEnded = ESHUTDOWN;
// Only a file larger than this is worth more connections; a range is never split below the
// other.
constexpr std::int64_t SeveralConnectionsFrom = std::int64_t{8} << 20;
constexpr std::int64_t MinimumSplit = std::int64_t{1} << 20;

// Where a download may be saved: the download folder under its title and extension, numbered,
// or the one path the user named (Fixed), whatever stands there.
struct TFileNames {
  std::string Folder;
  std::string Title;
  std::string Extension;
  std::string Fixed = {};

  std::string Numbered(int number) const {
    return Fixed.empty() ? NumberedName(Title, number, Extension) : Fixed;
  }
  int Last() const { return Fixed.empty() ? MaxNameNumber : 1; }
};

// The names of the run's file.
TFileNames NamesOf(const TRunInput& input, const std::string& extension) {
  TFileNames names{input.DownloadFolder, FileTitle(input.LinkText, input.LinkKey, extension),
                   extension};
  if (!input.OutputPath.empty() && input.OutputPath != "-") {
    const std::size_t slash = input.OutputPath.rfind('/');
    names.Folder = slash == std::string::npos ? "." : input.OutputPath.substr(0, slash);
    if (slash == 0) names.Folder = "/";
    names.Fixed = input.OutputPath.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return names;
}

// The number of the name a run downloads to, or why it cannot start.
struct TNameChoice {
  int Number = 0;
  std::optional<TRunOutcome> Failure;
};

// This link's own kept ".part" under any of the title's names, opened; nothing when none.
std::optional<TNameChoice> OwnKeptName(TPartFile& file, const TFileNames& names,
                                       const std::string& key) {
  const std::string& folder = names.Folder;
  for (int number = 1; number <= names.Last(); ++number) {
    const std::string name = names.Numbered(number);
    TPartIdentity kept;
    if (!TPartFile::Exists(folder, name) || !TPartFile::KeptIdentity(folder, name, kept) ||
        kept.Key != key) {
      continue;
    }
    const int error = file.Open(folder, name);
    // Set aside like another link's part: it has a name someone else chose too.
    if (error == EMLINK) continue;
    if (error != 0) return TNameChoice{0, OpenFailure(error)};
    // Its identity may have changed between the look and the lock.
    if (!file.Identity().Known() || file.Identity().Key == key) return TNameChoice{number, {}};
    file.Release();
  }
  return std::nullopt;
}

// This link's own kept ".part" is continued (opened); only when there is none the first name
// whose ".part" no other download holds or keeps, and no other name shares, is taken. A name whose
// final file exists may be taken: the commit goes on to a free one.
TNameChoice ChooseName(TPartFile& file, const TFileNames& names, const std::string& key) {
  if (auto own = OwnKeptName(file, names, key)) return *own;
  const std::string& folder = names.Folder;
  for (int number = 1; number <= names.Last(); ++number) {
    const std::string name = names.Numbered(number);
    if (!TPartFile::Exists(folder, name)) return {number, {}};
    TPartIdentity kept;
    if (TPartFile::KeptIdentity(folder, name, kept)) continue;
    // Bytes that nothing identifies belong to no download: the name is free, unless a writer
    // holds it.
    const int error = file.Open(folder, name);
    if (error == EWOULDBLOCK || error == EMLINK) continue;
    if (error != 0) return {0, OpenFailure(error)};
    if (!file.Identity().Known()) return {number, {}};
    file.Release();
  }
  return {0, TRunOutcome{okCannotCreate, EEXIST}};
}

// What every connection of one file shares: the file, its figures, the plan of its ranges and
// the first failure. The first connection sets the file's facts and the plan before any other
// connection starts.
struct TFileShare {
  TFileShare(const TRunInput& input, const std::string& folder, TPartFile& file,
             TProgressCounter& progress, TStatusSink& status, std::stop_token tryStop)
      : Input(input),
        Folder(folder),
        File(file),
        Progress(progress),
        Status(status),
        Limit(input.Settings.RateLimit),
        TryStop(std::move(tryStop)),
        FromTry(TryStop, [this] { Stop.request_stop(); }) {}

  // A connection failed; a failure of the file (the disk, the program) ends every connection.
  void Fail(const TRunOutcome& outcome, bool ofTheFile) {
    {
      const std::lock_guard lock(Mutex);
      if (!Failure || (ofTheFile && !FileFailed)) Failure = outcome;
      FileFailed = FileFailed || ofTheFile;
    }
    if (ofTheFile) Stop.request_stop();
  }
  void ChangedOnServer() {
    Changed = true;
    Stop.request_stop();
  }

  const TRunInput& Input;
  // Where the file is made.
  const std::string Folder;
  TPartFile& File;
  TProgressCounter& Progress;
  TStatusSink& Status;
  TRateLimit Limit;
  const std::stop_token TryStop;
  std::stop_source Stop;
  const std::stop_callback<std::function<void()>> FromTry;
  // The file's address after redirections, its size (-1: not announced) and its validator.
  std::string Url;
  std::int64_t Size = -1;
  std::string Validator;
  std::unique_ptr<TSegmentPlan> Plan;
  std::atomic<bool> Changed{false};
  std::atomic<bool> CompletionTold{false};
  std::mutex Mutex;
  std::optional<TRunOutcome> Failure;
  bool FileFailed = false;
};

// Writes one connection's body into the file: at the offsets of its slot's range when the file
// has a plan, else one after the other. Ends the request (SegmentEnded) where the range ends.
class TSlotWriter {
 public:
  TSlotWriter(TFileShare& share, int slot) : Share_(share), Slot_(slot) {}

  int Write(const char* data, std::size_t size);
  // The first byte of the slot's range that may not be on the disk.
  std::int64_t UnwrittenFrom() const { return UnwrittenFrom_; }
  void Restart(std::int64_t from) { UnwrittenFrom_ = from; }
  const std::optional<TRunOutcome>& Fault() const { return Fault_; }

 private:
  int Put(std::int64_t offset, const char* data, std::int64_t size);

  TFileShare& Share_;
  const int Slot_;
  std::int64_t UnwrittenFrom_ = 0;
  std::optional<TRunOutcome> Fault_;
};

int TSlotWriter::Put(std::int64_t offset, const char* data, std::int64_t size) {
  if (!Share_.Limit.Take(size, Share_.Stop.get_token())) return ECANCELED;
  const int error = offset < 0 ? Share_.File.Write(data, static_cast<std::size_t>(size))
                               : Share_.File.WriteAt(offset, data, static_cast<std::size_t>(size));
  if (error != 0) return error;
  Share_.Progress.Add(size);
  Share_.File.CheckpointWhenDue();
  if (Share_.Size > 0 && Share_.File.Written() == Share_.Size &&
      !Share_.CompletionTold.exchange(true)) {
    Share_.Status.BodyCompleted();
  }
  return 0;
}

int TSlotWriter::Write(const char* data, std::size_t size) {
  // Nothing may leave through the client: it would tell it as a broken connection.
  try {
    if (!Share_.Plan) return Put(-1, data, static_cast<std::int64_t>(size));
    while (size > 0) {
      const TSegmentPlan::TGrant grant = Share_.Plan->Take(Slot_, static_cast<std::int64_t>(size));
      if (grant.Bytes == 0) return SegmentEnded;
      UnwrittenFrom_ = grant.Offset;
      if (const int error = Put(grant.Offset, data, grant.Bytes)) return error;
      UnwrittenFrom_ = grant.Offset + grant.Bytes;
      data += grant.Bytes;
      size -= static_cast<std::size_t>(grant.Bytes);
    }
    // Also a request held slower than the others ends: its bytes are asked for anew.
    return Share_.Plan->RangeOver(Slot_) ? SegmentEnded : 0;
  } catch (const std::bad_alloc&) {
    Fault_ = TRunOutcome{okOutOfMemory};
  } catch (...) {
    Fault_ = TRunOutcome{okInternalError};
  }
  return ECANCELED;
}

// Failures that end every connection: the file cannot take bytes, or the program failed.
bool OfTheFile(const TRunOutcome& outcome) {
  return outcome.Kind == okCannotWrite || outcome.Kind == okCannotCreate ||
         outcome.Kind == okOutOfMemory || outcome.Kind == okInternalError;
}

// Takes the body of a ranged request into the file when it is exactly the range asked, of the
// same file; a body of another version of the file (another total or validator) starts the
// file over, never spliced.
class TRangeSink : public TBodySink {
 public:
  TRangeSink(TFileShare& share, const THTTPSend& http, int slot)
      : Share_(share), Http_(http), Writer_(share, slot) {}

  void Expect(TByteRange range) {
    Range_ = range;
    Taken_ = false;
    Writer_.Restart(range.Begin);
  }
  bool Taken() const { return Taken_; }
  const TSlotWriter& Writer() const { return Writer_; }

  bool BeginBody(int code, TBodyFraming, std::int64_t length) override {
    Taken_ = false;
    if (Http_.BodyEncoded() || (code != 200 && code != 206)) return false;
    const bool sameValidator = FindValidator(Http_.Headers()) == Share_.Validator;
    std::int64_t first = -1;
    std::int64_t total = length;
    if (code == 206 &&
        !ParseContentRange(FindHeader(Http_.Headers(), "content-range"), first, total)) {
      return false;
    }
    if (!sameValidator || total != Share_.Size) {
      Share_.ChangedOnServer();
      return false;
    }
    // A whole body of the same file: this connection is served no ranges. Its bytes are not
    // read at all.
    Taken_ = code == 206 && first == Range_.Begin;
    return true;
  }
  int Write(const char* data, std::size_t size) override {
    return Taken_ ? Writer_.Write(data, size) : ECANCELED;
  }

 private:
  TFileShare& Share_;
  const THTTPSend& Http_;
  TSlotWriter Writer_;
  TByteRange Range_;
  bool Taken_ = false;
};

// Why a ranged request did not bring its range, nothing when it did. Nothing to tell when the
// connection was stopped.
std::optional<TRunOutcome> RangeFailure(const TRangeSink& sink, const THTTPSend& http) {
  if (sink.Writer().Fault()) return sink.Writer().Fault();
  const int sinkError = http.SinkError();
  if (sinkError == SegmentEnded) return std::nullopt;
  if (sinkError != 0 && sinkError != ECANCELED) return TRunOutcome{okCannotWrite, sinkError};
  const TTransportFacts facts = TransportFactsOf(http);
  if (!sink.Taken()) {
    if (!facts.StatusLineArrived) return TransportFailure(facts).value_or(TRunOutcome{okNoAnswer});
    const int code = http.ResultCode();
    return code == 206 ? TRunOutcome{okCannotResume} : TRunOutcome{okFileServerCode, code};
  }
  return TransportFailure(facts).value_or(TRunOutcome{okCutShort});
}

// One connection's requests: range after range of the plan until none is left; a failed one
// ends the connection and gives its range back, for the others.
void RangeLoop(TFileShare& share, THTTPSend& http, int slot) {
  TRangeSink sink(share, http, slot);
  http.SetBodySink(&sink);
  const std::stop_token stop = share.Stop.get_token();
  while (const std::optional<TByteRange> range = share.Plan->Claim(slot, stop)) {
    http.Headers().clear();
    http.Document().Clear();
    sink.Expect(*range);
    http.SetRangeFrom(range->Begin);
    http.SetRangeTo(range->End - 1);
    http.SetIfRange(share.Validator);
    http.SendRequest("GET", share.Url);
    const std::optional<TRunOutcome> failure = RangeFailure(sink, http);
    share.Plan->Release(slot, sink.Writer().UnwrittenFrom());
    if (failure) {
      if (!stop.stop_requested()) share.Fail(*failure, OfTheFile(*failure));
      break;
    }
  }
  http.SetBodySink(nullptr);
}

// A connection besides the first, on a thread of its own.
void OtherConnection(TFileShare& share, const TCookieJar& cookies, int slot) {
  try {
    const std::unique_ptr<THTTPSend> http = MakeClient(share.Input.Settings);
    http->SetCookieJar(cookies);
    THTTPSend* const client = http.get();
    const std::stop_callback abort(share.Stop.get_token(), [client] { client->Abort(); });
    RangeLoop(share, *http, slot);
    return;
  } catch (const std::bad_alloc&) {
    share.Fail(TRunOutcome{okOutOfMemory}, true);
  } catch (...) {
    share.Fail(TRunOutcome{okInternalError}, true);
  }
  share.Plan->Release(slot, std::numeric_limits<std::int64_t>::max());
}

// Kept bytes are continued only for the same link's file, from the first byte missing; a whole
// one is asked for its last byte, to learn that the server still has that file.
TResumeAsk AskFor(const TPartFile& file) {
  TResumeAsk ask;
  if (file.IsOpen() && file.Identity().Known() && file.Written() > 0) {
    ask.Kept = file.Identity();
    ask.KeptBytes = file.Written();
    const std::vector<TByteRange> missing = file.Done().Gaps(0, ask.Kept.Size);
    ask.From = missing.empty() ? ask.Kept.Size - 1 : missing.front().Begin;
  }
  return ask;
}

// Takes the body of the first answer that carries the file into the ".part" as it arrives,
// counting its bytes; every other body (a redirection page, an error page) stays with the
// client. A body that continues the kept bytes is taken only when the server names exactly the
// part and the file they began; the file is created at the first byte of a body it takes. Once
// the file's body has begun, onBegun(first byte) sets up its plan.
class TFileSink : public TBodySink {
 public:
  TFileSink(TFileShare& share, const THTTPSend& http, std::string name,
            std::function<void(std::int64_t)> onBegun)
      : Share_(share),
        Http_(http),
        Name_(std::move(name)),
        OnBegun_(std::move(onBegun)),
        Writer_(share, 0) {}

  void SetAsk(const TResumeAsk& ask) { Ask_ = ask; }
  // What the last answer's body was judged; rvNotFile when no body began.
  TResumeVerdict Verdict() const { return Verdict_; }
  TFileRefusal Refusal() const { return Refusal_; }
  int FileError() const { return FileError_; }
  const TSlotWriter& Writer() const { return Writer_; }

  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override;
  int Write(const char* data, std::size_t size) override { return Writer_.Write(data, size); }

 private:
  bool OpenForWhole();
  // A whole file: what was kept goes, and the new bytes are what the identity says.
  bool BeginWhole(TBodyFraming framing, std::int64_t length, const std::string& validator);

  bool Refuse(TFileRefusal refusal) {
    Refusal_ = refusal;
    Verdict_ = TResumeVerdict::rvNotFile;
    return false;
  }

  TFileShare& Share_;
  const THTTPSend& Http_;
  const std::string Name_;
  const std::function<void(std::int64_t)> OnBegun_;
  TSlotWriter Writer_;
  TResumeAsk Ask_;
  TResumeVerdict Verdict_ = TResumeVerdict::rvNotFile;
  TFileRefusal Refusal_ = TFileRefusal::rfNone;
  int FileError_ = 0;
};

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
    file.Release();
    return Refuse(TFileRefusal::rfOtherLink);
  }
  return true;
}

bool TFileSink::BeginWhole(TBodyFraming framing, std::int64_t length,
                           const std::string& validator) {
  if (!OpenForWhole()) return false;
  TPartFile& file = Share_.File;
  if (file.Written() > 0 || file.Identity().Known()) {
    FileError_ = file.Restart();
    if (FileError_ != 0) return Refuse(TFileRefusal::rfIdentity);
  }
  std::int64_t announced = -1;
  if (framing == bfLength && length > 0) {
    FileError_ = file.SetIdentity({Share_.Input.LinkKey, length, validator});
    if (FileError_ != 0) return Refuse(TFileRefusal::rfIdentity);
    announced = length;
  }
  Share_.Size = announced;
  Share_.Validator = validator;
  Share_.Progress.BeginBody(0, announced);
  OnBegun_(0);
  return true;
}

bool TFileSink::BeginBody(int code, TBodyFraming framing, std::int64_t length) {
  Verdict_ = TResumeVerdict::rvNotFile;
  Refusal_ = TFileRefusal::rfNone;
  if (code != 200 && code != 206) return false;
  if (Http_.BodyEncoded()) return Refuse(TFileRefusal::rfEncoded);
  const std::string validator = FindValidator(Http_.Headers());
  const TResumeAnswer answer{code, FindHeader(Http_.Headers(), "content-range"), validator, length};
  Verdict_ = DecideResume(Ask_, answer);
  if (Verdict_ == TResumeVerdict::rvContinue) {
    Share_.Size = Ask_.Kept.Size;
    Share_.Validator = Ask_.Kept.Validator;
    Share_.Progress.BeginBody(Ask_.KeptBytes, Ask_.Kept.Size);
    Share_.Status.Status({TRunStatus::rsResuming, Name_});
    OnBegun_(Ask_.From);
    return true;
  }
  if (Verdict_ != TResumeVerdict::rvWhole) return false;
  return BeginWhole(framing, length, validator);
}

// The file requests of one try. The first is the one request of a single connection: both
// kinds are fetched with "GET" (a "HEAD" would leave an empty file behind), one redirection is
// followed and a kept part that cannot be trusted is started over once. When its body is the
// file of known size, the missing bytes become the plan: the first connection goes on with its
// range and then with others, and the other connections start beside it when the server serves
// ranges of a file worth it.
class TFileFetch {
 public:
  TFileFetch(TFileShare& share, THTTPSend& http, const std::string& name, int connections)
      : Share_(share),
        Http_(http),
        Sink_(share, http, name, [this](std::int64_t first) { FileBegun(first); }),
        Connections_(connections),
        Abort_(share.Stop.get_token(), [&http] { http.Abort(); }) {
    Http_.SetBodySink(&Sink_);
  }
  ~TFileFetch() {
    Share_.Stop.request_stop();
    Others_.clear();
    Http_.SetBodySink(nullptr);
  }
  TFileFetch(const TFileFetch&) = delete;
  TFileFetch& operator=(const TFileFetch&) = delete;

  TRunOutcome Run(const std::string& url);

 private:
  TFetchFacts FirstRequest(const std::string& url);
  void Send(const std::string& url);
  void Request(std::string url);
  TResumeVerdict Verdict() const;
  void FileBegun(std::int64_t first);
  bool ServesRanges() const;
  // After the first request: the rest of the plan, then how the file's fetch ended.
  TRunOutcome FinishPlan(TFetchFacts facts);

  TFileShare& Share_;
  THTTPSend& Http_;
  TFileSink Sink_;
  const int Connections_;
  const std::stop_callback<std::function<void()>> Abort_;
  TResumeAsk Ask_;
  std::optional<TRunOutcome> Redirection_;
  std::vector<std::jthread> Others_;
};

void TFileFetch::Send(const std::string& url) {
  Http_.Headers().clear();
  Http_.Document().Clear();
  Share_.Url = url;
  Sink_.SetAsk(Ask_);
  Http_.SetRangeFrom(Ask_.From);
  Http_.SetRangeTo(-1);
  Http_.SetIfRange(Ask_.From >= 0 ? Ask_.Kept.Validator : std::string());
  Http_.SendRequest("GET", url);
}

void TFileFetch::Request(std::string url) {
  Redirection_.reset();
  Send(url);
  if (!IsRedirectCode(Http_.ResultCode())) return;
  url = ResolveLocation(url, FindLocation(Http_.Headers()));
  if (url.empty()) {
    Redirection_ = TRunOutcome{okRedirectWithoutAddress};
    return;
  }
  Send(url);
  if (IsRedirectCode(Http_.ResultCode())) Redirection_ = TRunOutcome{okTooManyRedirects};
}

// The verdict on the last answer, also on one whose body was not taken (a 416).
TResumeVerdict TFileFetch::Verdict() const {
  if (Http_.ResultCode() != 416) return Sink_.Verdict();
  const TResumeAnswer answer{416, FindHeader(Http_.Headers(), "content-range"),
                             FindValidator(Http_.Headers()), Http_.AnnouncedLength()};
  return DecideResume(Ask_, answer);
}

TFetchFacts TFileFetch::FirstRequest(const std::string& url) {
  Ask_ = AskFor(Share_.File);
  Request(url);
  int restartError = 0;
  if (!Redirection_ && !Sink_.Writer().Fault() && !Http_.Sock().Aborted() &&
      Http_.StatusLineArrived() && Verdict() == TResumeVerdict::rvStartOver) {
    Ask_ = {};
    if (Share_.File.IsOpen()) restartError = Share_.File.Restart();
    if (restartError == 0) Request(url);
  }
  return {Sink_.Writer().Fault(), restartError,
          Sink_.Refusal(),        Sink_.FileError(),
          Redirection_,           Http_.Sock().Aborted(),
          Http_.SinkError(),      TransportFactsOf(Http_),
          Http_.ResultCode(),     Verdict()};
}

bool TFileFetch::ServesRanges() const {
  return Http_.ResultCode() == 206 ||
         ascii_text::ToLower(FindHeader(Http_.Headers(), "accept-ranges")) == "bytes";
}

void TFileFetch::FileBegun(std::int64_t first) {
  // A body of unknown size is written as it comes.
  if (Share_.Size <= 0) return;
  const std::vector<TByteRange> missing = Share_.File.Done().Gaps(0, Share_.Size);
  Share_.Plan = std::make_unique<TSegmentPlan>(missing, Connections_, MinimumSplit);
  for (const TByteRange& gap : missing) {
    if (gap.Begin == first) Share_.Plan->Assign(0, gap, Share_.Size);
  }
  const bool several = Connections_ > 1 && Share_.Size > SeveralConnectionsFrom &&
                       !Share_.Validator.empty() && !IsWeakValidator(Share_.Validator) &&
                       ServesRanges();
  if (!several) return;
  for (int slot = 1; slot < Connections_; ++slot) {
    Others_.emplace_back(
        [this, cookies = Http_.CookieJar(), slot] { OtherConnection(Share_, cookies, slot); });
  }
}

TRunOutcome TFileFetch::FinishPlan(TFetchFacts facts) {
  // The first connection's range ended where a later range begins: not a failure.
  if (facts.SinkError == SegmentEnded) {
    facts.SinkError = 0;
    facts.Transport.BodyComplete = true;
  }
  const TRunOutcome first = FetchOutcome(facts);
  Share_.Plan->Release(0, Sink_.Writer().UnwrittenFrom());
  if (first.Kind == okSuccess) {
    if (!Share_.Stop.stop_requested()) RangeLoop(Share_, Http_, 0);
  } else if (first.Kind != okAborted) {
    Share_.Fail(first, OfTheFile(first));
  }
  Others_.clear();
  if (Share_.TryStop.stop_requested()) return {okAborted};
  if (Share_.Changed) return {okCannotResume};
  const std::lock_guard lock(Share_.Mutex);
  if (Share_.FileFailed) return *Share_.Failure;
  if (Share_.File.Written() == Share_.Size) return {okSuccess};
  return Share_.Failure.value_or(TRunOutcome{okCutShort});
}

TRunOutcome TFileFetch::Run(const std::string& url) {
  const TFetchFacts facts = FirstRequest(url);
  if (!Share_.Plan) return FetchOutcome(facts);
  return FinishPlan(facts);
}

// Saved under the first name from its own on that no file takes; a path the user named is
// replaced, as the user asked.
TRunOutcome CommitFile(THeldPart& held, const TFileNames& names) {
  const bool named = !names.Fixed.empty() || held.File.IsStream();
  const int error = named
                        ? held.File.CommitReplacing()
                        : held.File.Commit([&names](int number) { return names.Numbered(number); },
                                           held.NameNumber, names.Last());
  if (error != 0) return {okCannotWrite, error};
  TRunOutcome success{okSuccess};
  if (!named && held.File.Name() != names.Numbered(1)) {
    success.SavedAs = held.File.Name();
  }
  return success;
}

// The file is opened, or its name chosen, before the file request; nothing when it may go on.
std::optional<TRunOutcome> PrepareFile(const TRunInput& input, THeldPart& held,
                                       const TFileNames& names) {
  if (held.File.IsOpen()) return std::nullopt;
  if (input.OutputPath == "-") {
    held.File.OpenStream(STDOUT_FILENO);
    return std::nullopt;
  }
  struct stat st {};
  if (input.Settings.NoClobber &&
      ::stat((names.Folder + "/" + names.Numbered(1)).c_str(), &st) == 0) {
    return TRunOutcome{okAlreadyThere, 0, names.Numbered(1)};
  }
  const TNameChoice choice = ChooseName(held.File, names, input.LinkKey);
  if (choice.Failure) return choice.Failure;
  held.NameNumber = choice.Number;
  return std::nullopt;
}

// One fetch of the file over at most this many connections; the share tells whether the
// server's file changed under them.
TRunOutcome FetchOnce(TFileShare& share, THTTPSend& http, const std::string& name,
                      const std::string& url, int connections) {
  TFileFetch fetch(share, http, name, connections);
  return fetch.Run(url);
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
// byte of the body, so a request that fails leaves nothing behind. A file held from an earlier
// try keeps its name. A film keeps the extension of its address. A file that changed on the
// server while its connections fetched it starts over on one connection.
TRunOutcome FetchFile(const TRunInput& input, THeldPart& held, THTTPSend& http,
                      TProgressCounter& progress, TStatusSink& status, const std::string& url,
                      std::stop_token stop) {
  if (!held.File.IsOpen()) held.Extension = FileExtension(url);
  const TFileNames names = NamesOf(input, held.Extension);
  if (const auto failure = PrepareFile(input, held, names)) return *failure;
  const std::string name = names.Numbered(held.NameNumber);
  status.Status({TRunStatus::rsDownloading, name});
  // The standard output takes the bytes in order: one connection.
  const int connections =
      input.OutputPath == "-" ? 1 : std::clamp(input.Settings.Connections, 1, 16);
  TRunOutcome outcome;
  bool changed = false;
  {
    TFileShare share(input, names.Folder, held.File, progress, status, stop);
    outcome = FetchOnce(share, http, name, url, connections);
    changed = share.Changed;
  }
  if (changed && !stop.stop_requested()) {
    const int error = held.File.Restart();
    if (error != 0) return {okCannotWrite, error};
    const std::unique_ptr<THTTPSend> again = MakeClient(input.Settings);
    again->SetCookieJar(http.CookieJar());
    TFileShare share(input, names.Folder, held.File, progress, status, stop);
    outcome = FetchOnce(share, *again, name, url, 1);
  }
  return outcome.Kind == okSuccess ? CommitFile(held, names) : outcome;
}
