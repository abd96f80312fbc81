#include "transfer/run_try.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <sstream>
#include <stdexcept>

#include "http/http_headers.h"
#include "http/http_send.h"
#include "transfer/fetch_outcome.h"
#include "transfer/file_title.h"
#include "transfer/resume_verdict.h"
#include "xml/orvxmlparser.h"

namespace {

using enum TOutcomeKind;

// The page and the information document are small; an answer beyond this is not theirs.
constexpr std::size_t MaxDocumentBytes = std::size_t{4} << 20;

TTransportFacts FactsOf(const THTTPSend& http) {
  return {http.StatusLineArrived(), http.Connected(),  http.BodyComplete(),
          http.DocumentTooLarge(),  http.FirstError(), http.Malformed(),
          http.AddressRefusal(),    http.TlsFailure(), http.CertificateFault(),
          http.ProxyRefusal()};
}

TRunOutcome PageFailure(int code) {
  if (code == 404) return {okPageMissing};
  if (code == 301 || code == 302) return {okPageMoved, code};
  return {okServiceCode, code};
}

std::string InfoAddress(const TRunInput& input) {
  return input.LinkBaseUrl + "/xml/plik/" + input.LinkKey + "/" + input.Settings.ServiceDomain +
         "/undefined/undefined";
}

// The file's direct address from the service's file-information document; throws the XML
// reader's error.
std::string FileIdOf(const TMemoryStream& document) {
  std::istringstream stream(std::string(document.View().substr(document.Position())));
  TOrvXMLParser parser;
  parser.ParseStream(stream);
  TOrvXMLNode* node = parser.ChildByName("Response");
  static constexpr const char* Path[] = {"File", "storeIds", "fileid"};
  for (const char* name : Path) {
    if (node == nullptr) break;
    node = node->ChildByName(name);
  }
  return node != nullptr ? node->Text() : std::string();
}

// The link's page: nothing when it shows the file, else why not.
std::optional<TRunOutcome> CheckPage(THTTPSend& http, const TRunInput& input) {
  http.SendRequest("GET", input.PageUrl);
  if (http.Sock().Aborted()) return TRunOutcome{okAborted};
  const int code = http.ResultCode();
  if (code == 301 || code == 302 || code == 404) return PageFailure(code);
  // A page cut short is read as far as it came: its code and phrase decide.
  if (const auto failure = TransportFailure(FactsOf(http));
      failure && failure->Kind != okCutShort) {
    return failure;
  }
  const std::string_view body = http.Document().View();
  const std::string_view text = body.substr(0, body.find('\0'));
  if (text.find("Nie odnaleziono pliku") != std::string_view::npos) return TRunOutcome{okNotFound};
  if (code != 200) return PageFailure(code);
  return std::nullopt;
}

// The file's address, or why the document gives none.
struct TFileAddress {
  std::string Url;
  std::optional<TRunOutcome> Failure;
};

TFileAddress ReadFileAddress(THTTPSend& http, const TRunInput& input) {
  // A document cut short loses its last block: it is damaged, whatever else it lacks.
  const auto documentFailure = [&http](TOutcomeKind otherwise) {
    const auto failure = TransportFailure(FactsOf(http));
    if (!failure) return TRunOutcome{otherwise};
    return failure->Kind == okCutShort ? TRunOutcome{okBadInfo} : *failure;
  };
  const std::string info = InfoAddress(input);
  http.Headers().clear();
  http.Document().Clear();
  http.SendRequest("GET", info);
  std::string url;
  try {
    url = FileIdOf(http.Document());
  } catch (const std::runtime_error&) {
    return {{}, documentFailure(okBadInfo)};
  }
  if (url.empty()) return {{}, documentFailure(okNoAddress)};
  // An address that is only a path lies on the server of the document that gave it.
  if (url.front() == '/') {
    url = ResolveLocation(info, url);
    if (url.empty()) return {{}, TRunOutcome{okNoAddress}};
  }
  return {url, std::nullopt};
}

// The names a download may be saved under: its title and extension, numbered.
struct TFileNames {
  std::string Title;
  std::string Extension;
  std::string Numbered(int number) const { return NumberedName(Title, number, Extension); }
};

// The number of the name a run downloads to, or why it cannot start.
struct TNameChoice {
  int Number = 0;
  std::optional<TRunOutcome> Failure;
};

// This link's own kept ".part" under any of the title's names, opened; nothing when none.
std::optional<TNameChoice> OwnKeptName(TPartFile& file, const std::string& folder,
                                       const TFileNames& names, const std::string& key) {
  for (int number = 1; number <= MaxNameNumber; ++number) {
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
TNameChoice ChooseName(TPartFile& file, const std::string& folder, const TFileNames& names,
                       const std::string& key) {
  if (auto own = OwnKeptName(file, folder, names, key)) return *own;
  for (int number = 1; number <= MaxNameNumber; ++number) {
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

// Takes the body of an answer that carries the file into the ".part" as it arrives, counting
// its bytes; every other body (a redirection page, an error page) stays with the client. A body
// that continues the kept bytes is appended only when the server names exactly the part and the
// file they began; the file is created at the first byte of a body it takes.
class TFileSink : public TBodySink {
 public:
  TFileSink(const TRunInput& input, TPartFile& file, const THTTPSend& http,
            TProgressCounter& progress, TStatusSink& status, std::string name)
      : Input_(input),
        File_(file),
        Http_(http),
        Progress_(progress),
        Status_(status),
        Name_(std::move(name)) {}

  void SetAsk(const TResumeAsk& ask) { Ask_ = ask; }
  // What the last answer's body was judged; rvNotFile when no body began.
  TResumeVerdict Verdict() const { return Verdict_; }
  TFileRefusal Refusal() const { return Refusal_; }
  int FileError() const { return FileError_; }
  const std::optional<TRunOutcome>& Fault() const { return Fault_; }

  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override;
  int Write(const char* data, std::size_t size) override;

 private:
  // A whole file: what was kept goes, and the new bytes are what the identity says.
  bool BeginWhole(TBodyFraming framing, std::int64_t length, const std::string& validator) {
    if (!File_.IsOpen()) {
      ::mkdir(Input_.DownloadFolder.c_str(), 0777);
      FileError_ = File_.Open(Input_.DownloadFolder, Name_);
      // A second name made for it since it was chosen: set aside like another link's part.
      if (FileError_ == EMLINK) return Refuse(TFileRefusal::rfOtherLink);
      if (FileError_ != 0) return Refuse(TFileRefusal::rfOpen);
      // Another download kept its bytes under the name since it was chosen.
      if (File_.Identity().Known() && File_.Identity().Key != Input_.LinkKey) {
        File_.Release();
        return Refuse(TFileRefusal::rfOtherLink);
      }
    }
    if (File_.Written() > 0 || File_.Identity().Known()) {
      FileError_ = File_.Restart();
      if (FileError_ != 0) return Refuse(TFileRefusal::rfIdentity);
    }
    if (framing == bfLength && length > 0) {
      const TPartIdentity identity{Input_.LinkKey, length, validator};
      FileError_ = File_.SetIdentity(identity);
      if (FileError_ != 0) return Refuse(TFileRefusal::rfIdentity);
      Announced_ = length;
    }
    Progress_.BeginBody(0, Announced_);
    return true;
  }

  bool Refuse(TFileRefusal refusal) {
    Refusal_ = refusal;
    Verdict_ = TResumeVerdict::rvNotFile;
    return false;
  }

  const TRunInput& Input_;
  TPartFile& File_;
  const THTTPSend& Http_;
  TProgressCounter& Progress_;
  TStatusSink& Status_;
  const std::string Name_;
  TResumeAsk Ask_;
  std::int64_t Announced_ = -1;
  TResumeVerdict Verdict_ = TResumeVerdict::rvNotFile;
  TFileRefusal Refusal_ = TFileRefusal::rfNone;
  int FileError_ = 0;
  std::optional<TRunOutcome> Fault_;
};

bool TFileSink::BeginBody(int code, TBodyFraming framing, std::int64_t length) {
  Verdict_ = TResumeVerdict::rvNotFile;
  Refusal_ = TFileRefusal::rfNone;
  Announced_ = -1;
  if (code != 200 && code != 206) return false;
  if (Http_.BodyEncoded()) {
    return Refuse(TFileRefusal::rfEncoded);
  }
  const std::string validator = FindValidator(Http_.Headers());
  const TResumeAnswer answer{code, FindHeader(Http_.Headers(), "content-range"), validator, length};
  Verdict_ = DecideResume(Ask_, answer);
  if (Verdict_ == TResumeVerdict::rvContinue) {
    Announced_ = Ask_.Kept.Size;
    Progress_.BeginBody(Ask_.KeptBytes, Announced_);
    const TRunStatus resuming{TRunStatus::rsResuming, Name_};
    Status_.Status(resuming);
    return true;
  }
  if (Verdict_ != TResumeVerdict::rvWhole) return false;
  return BeginWhole(framing, length, validator);
}

int TFileSink::Write(const char* data, std::size_t size) {
  // Nothing may leave through the client: it would tell it as a broken connection.
  try {
    if (const int error = File_.Write(data, size)) return error;
    Progress_.Add(static_cast<std::int64_t>(size));
    if (Announced_ >= 0 && File_.Written() == Announced_) Status_.BodyCompleted();
    return 0;
  } catch (const std::bad_alloc&) {
    Fault_ = TRunOutcome{okOutOfMemory};
  } catch (...) {
    Fault_ = TRunOutcome{okInternalError};
  }
  return ECANCELED;
}

// Kept bytes are continued only for the same link's file; a whole one is asked for its last
// byte, to learn that the server still has that file.
TResumeAsk AskFor(const TPartFile& file) {
  TResumeAsk ask;
  if (file.IsOpen() && file.Identity().Known() && file.Written() > 0) {
    ask.Kept = file.Identity();
    ask.KeptBytes = file.Written();
    ask.From = ask.KeptBytes < ask.Kept.Size ? ask.KeptBytes : ask.Kept.Size - 1;
  }
  return ask;
}

// The file request of one try: both kinds are fetched with "GET" (a "HEAD" would leave an
// empty file behind) and one redirection is followed; a kept part that cannot be trusted is
// started over once.
class TFileFetch {
 public:
  TFileFetch(const TRunInput& input, TPartFile& file, THTTPSend& http, TProgressCounter& progress,
             TStatusSink& status, const std::string& name)
      : File_(file), Http_(http), Sink_(input, file, http, progress, status, name) {
    Http_.SetBodySink(&Sink_);
  }
  ~TFileFetch() { Http_.SetBodySink(nullptr); }
  TFileFetch(const TFileFetch&) = delete;
  TFileFetch& operator=(const TFileFetch&) = delete;

  TFetchFacts Run(const std::string& url) {
    Ask_ = AskFor(File_);
    Request(url);
    int restartError = 0;
    if (!Redirection_ && !Sink_.Fault() && !Http_.Sock().Aborted() && Http_.StatusLineArrived() &&
        Verdict() == TResumeVerdict::rvStartOver) {
      Ask_ = {};
      if (File_.IsOpen()) restartError = File_.Restart();
      if (restartError == 0) Request(url);
    }
    return {Sink_.Fault(),     restartError,   Sink_.Refusal(),
            Sink_.FileError(), Redirection_,   Http_.Sock().Aborted(),
            Http_.SinkError(), FactsOf(Http_), Http_.ResultCode(),
            Verdict()};
  }

 private:
  void Send(const std::string& url) {
    Http_.Headers().clear();
    Http_.Document().Clear();
    Sink_.SetAsk(Ask_);
    Http_.SetRangeFrom(Ask_.From);
    Http_.SetIfRange(Ask_.From >= 0 ? Ask_.Kept.Validator : std::string());
    Http_.SendRequest("GET", url);
  }

  void Request(std::string url) {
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
  TResumeVerdict Verdict() const {
    if (Http_.ResultCode() != 416) return Sink_.Verdict();
    const TResumeAnswer answer{416, FindHeader(Http_.Headers(), "content-range"),
                               FindValidator(Http_.Headers()), Http_.AnnouncedLength()};
    return DecideResume(Ask_, answer);
  }

  TPartFile& File_;
  THTTPSend& Http_;
  TFileSink Sink_;
  TResumeAsk Ask_;
  std::optional<TRunOutcome> Redirection_;
};

// Saved under the first name from its own on that no file takes.
TRunOutcome CommitFile(THeldPart& held, const TFileNames& names) {
  const int error = held.File.Commit([&names](int number) { return names.Numbered(number); },
                                     held.NameNumber, MaxNameNumber);
  if (error != 0) return {okCannotWrite, error};
  TRunOutcome success{okSuccess};
  if (held.File.Name() != names.Numbered(1)) success.SavedAs = held.File.Name();
  return success;
}

// A kept ".part" is locked before the file request; without one the file is made at the first
// byte of the body, so a request that fails leaves nothing behind. A file held from an earlier
// try keeps its name. A film keeps the extension of its address.
TRunOutcome FetchFile(const TRunInput& input, THeldPart& held, THTTPSend& http,
                      TProgressCounter& progress, TStatusSink& status, const std::string& url) {
  if (!held.File.IsOpen()) held.Extension = FileExtension(url);
  const TFileNames names{FileTitle(input.LinkText, input.LinkKey, held.Extension), held.Extension};
  if (!held.File.IsOpen()) {
    const TNameChoice choice = ChooseName(held.File, input.DownloadFolder, names, input.LinkKey);
    if (choice.Failure) return *choice.Failure;
    held.NameNumber = choice.Number;
  }
  const std::string name = names.Numbered(held.NameNumber);
  const TRunStatus downloading{TRunStatus::rsDownloading, name};
  status.Status(downloading);
  TFetchFacts facts;
  {
    TFileFetch fetch(input, held.File, http, progress, status, name);
    facts = fetch.Run(url);
  }
  const TRunOutcome outcome = FetchOutcome(facts);
  return outcome.Kind == okSuccess ? CommitFile(held, names) : outcome;
}

TRunOutcome ResolveThenFetch(const TRunInput& input, THeldPart& held, TProgressCounter& progress,
                             TStatusSink& status, std::stop_token stop) {
  THTTPSend http;
  http.SetUserAgent(input.Settings.UserAgent);
  http.SetTimeout(input.Settings.TimeoutMs);
  http.SetTlsTrust(input.Settings.Trust);
  http.SetProxies(input.Settings.Proxies);
  http.SetTrace(input.Settings.Trace);
  http.SetMaxDocumentSize(MaxDocumentBytes);
  http.SetMinimumRate(input.Settings.MinimumRateWindowMs, input.Settings.MinimumRateBytes);
  // An aborted client is never used again: each try has its own.
  const auto abortHttp = [&http] { http.Abort(); };
  const std::stop_callback abort(stop, abortHttp);
  const TRunOutcome aborted{okAborted};
  status.Status(TRunStatus());
  if (const auto failure = CheckPage(http, input)) {
    return http.Sock().Aborted() ? aborted : *failure;
  }
  const TFileAddress address = ReadFileAddress(http, input);
  if (http.Sock().Aborted()) return aborted;
  if (address.Failure) return *address.Failure;
  return FetchFile(input, held, http, progress, status, address.Url);
}

}  // namespace

TRunOutcome RunTry(const TRunInput& input, THeldPart& held, TProgressCounter& progress,
                   TStatusSink& status, std::stop_token stop) {
  TRunOutcome outcome{okInternalError};
  // Nothing may leave the try's thread: whatever fails ends the try with its reason; the file
  // stays with the run, which deals with it at its end.
  try {
    outcome = ResolveThenFetch(input, held, progress, status, std::move(stop));
  } catch (const std::bad_alloc&) {
    outcome = {okOutOfMemory};
  } catch (...) {
    outcome = {okInternalError};
  }
  progress.EndTry();
  return outcome;
}
