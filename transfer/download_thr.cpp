#include "transfer/download_thr.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "http/http_headers.h"
#include "http/http_send.h"
#include "transfer/download_run.h"
#include "transfer/file_title.h"
#include "transfer/part_file.h"
#include "transfer/resume_verdict.h"
#include "transfer/status_texts.h"

namespace {

TRunOutcome OpenFailure(int error) {
  if (error == EWOULDBLOCK) return {TOutcomeKind::okAlreadyDownloading};
  return {TOutcomeKind::okCannotCreate, error};
}

// The number of the name a run downloads to, or why it cannot start.
struct TNameChoice {
  int Number = 0;
  std::optional<TRunOutcome> Failure;
};

// This link's own kept ".part" under any of the title's names is continued (opened); only when
// there is none the first name whose ".part" no other download holds or keeps is taken. A name
// whose final file exists may be taken: the commit goes on to a free one.
TNameChoice ChooseName(TPartFile& file, const std::string& folder, const std::string& title,
                       const std::string& key) {
  for (int number = 1; number <= MaxNameNumber; ++number) {
    const std::string name = NumberedName(title, number);
    TPartIdentity kept;
    if (!TPartFile::Exists(folder, name) || !TPartFile::KeptIdentity(folder, name, kept) ||
        kept.Key != key) {
      continue;
    }
    if (const int error = file.Open(folder, name)) return {0, OpenFailure(error)};
    // Its identity may have changed between the look and the lock.
    if (!file.Identity().Known() || file.Identity().Key == key) return {number, {}};
    file.Release();
  }
  for (int number = 1; number <= MaxNameNumber; ++number) {
    const std::string name = NumberedName(title, number);
    if (!TPartFile::Exists(folder, name)) return {number, {}};
    TPartIdentity kept;
    if (TPartFile::KeptIdentity(folder, name, kept)) continue;
    // Bytes that nothing identifies belong to no download: the name is free, unless a writer
    // holds it.
    const int error = file.Open(folder, name);
    if (error == EWOULDBLOCK) continue;
    if (error != 0) return {0, OpenFailure(error)};
    if (!file.Identity().Known()) return {number, {}};
    file.Release();
  }
  return {0, TRunOutcome{TOutcomeKind::okCannotCreate, EEXIST}};
}

}  // namespace

// Takes the body of an answer that carries the file into the output file as it arrives; every
// other body (a redirection page, an error page) stays with the client. A body that continues
// the kept bytes is appended only when the server names exactly the part and the file they
// began; the file is created at the first byte of a body it takes.
class TFileSink : public TBodySink {
 public:
  enum TRefusal { rfNone, rfEncoded, rfOpen, rfIdentity, rfOtherLink };

  TFileSink(TDownloadRun& run, TPartFile& file, const THTTPSend& http, std::string name)
      : Run_(run), File_(file), Http_(http), Name_(std::move(name)) {}

  void SetAsk(const TResumeAsk& ask) { Ask_ = ask; }
  // What the last answer's body was judged; rvNotFile when no body began.
  TResumeVerdict Verdict() const { return Verdict_; }
  TRefusal Refusal() const { return Refusal_; }
  // The errno of a refusal by the file (opening it, recording its identity).
  int FileError() const { return FileError_; }
  // An exception inside a write: the request stopped, and the run ends with this.
  const std::optional<TRunOutcome>& Fault() const { return Fault_; }

  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override {
    Verdict_ = TResumeVerdict::rvNotFile;
    Refusal_ = rfNone;
    Announced_ = -1;
    Run_.BeginFileBody(false, -1);
    if (code != 200 && code != 206) return false;
    const std::vector<std::string>& headers = Http_.Headers();
    if (Http_.BodyEncoded()) {
      Refusal_ = rfEncoded;
      return false;
    }
    const std::string validator = FindValidator(headers);
    Verdict_ = DecideResume(Ask_, {code, FindHeader(headers, "content-range"), validator, length});
    if (Verdict_ == TResumeVerdict::rvContinue) {
      Announced_ = Ask_.Kept.Size;
      Run_.BeginFileBody(true, Announced_, Ask_.KeptBytes);
      Run_.PostStatus(status_text::StatusText(status_text::Resuming)
                          .arg(QString::fromStdString(Name_))
                          .toStdString());
      return true;
    }
    if (Verdict_ != TResumeVerdict::rvWhole) return false;
    // A whole file: what was kept goes, and the new bytes are what the identity says.
    if (!File_.IsOpen()) {
      ::mkdir(Run_.Input_.DownloadFolder.c_str(), 0777);
      if ((FileError_ = File_.Open(Run_.Input_.DownloadFolder, Name_)) != 0) return Refuse(rfOpen);
      // Another download kept its bytes under the name since it was chosen.
      if (File_.Identity().Known() && File_.Identity().Key != Run_.Input_.LinkKey) {
        File_.Release();
        return Refuse(rfOtherLink);
      }
    }
    if (File_.Written() > 0 || File_.Identity().Known()) {
      if ((FileError_ = File_.Restart()) != 0) return Refuse(rfIdentity);
    }
    if (framing == bfLength && length > 0) {
      FileError_ = File_.SetIdentity({Run_.Input_.LinkKey, length, validator});
      if (FileError_ != 0) return Refuse(rfIdentity);
      Announced_ = length;
    }
    Run_.BeginFileBody(true, Announced_);
    return true;
  }

  int Write(const char* data, std::size_t size) override {
    // Nothing may leave through the client: it would tell it as a broken connection.
    try {
      if (const int error = File_.Write(data, size)) return error;
      if (Announced_ >= 0 && File_.Written() == Announced_) Run_.PostBodyCompleted();
      return 0;
    } catch (const std::bad_alloc&) {
      Fault_ = TRunOutcome{TOutcomeKind::okOutOfMemory};
    } catch (...) {
      Fault_ = TRunOutcome{TOutcomeKind::okInternalError};
    }
    return ECANCELED;
  }

 private:
  bool Refuse(TRefusal refusal) {
    Refusal_ = refusal;
    Verdict_ = TResumeVerdict::rvNotFile;
    return false;
  }

  TDownloadRun& Run_;
  TPartFile& File_;
  const THTTPSend& Http_;
  const std::string Name_;
  TResumeAsk Ask_;
  std::int64_t Announced_ = -1;
  TResumeVerdict Verdict_ = TResumeVerdict::rvNotFile;
  TRefusal Refusal_ = rfNone;
  int FileError_ = 0;
  std::optional<TRunOutcome> Fault_;
};

void TDownloadThr::run() {
  const TRunEndMark::TScope endMark(EndMark_);
  // Nothing may leave a worker's thread: whatever fails ends the run with its reason; the file
  // stays with the run, which deals with it at its end.
  const auto unhook = [this] {
    Run_.Http_->Sock().SetOnStatus({});
    Run_.Http_->SetBodySink(nullptr);
    Run_.Http_->SetRangeFrom(-1);
  };
  try {
    Download();
  } catch (const std::bad_alloc&) {
    unhook();
    Run_.PostFinish({TOutcomeKind::okOutOfMemory});
  } catch (...) {
    unhook();
    Run_.PostFinish({TOutcomeKind::okInternalError});
  }
}

void TDownloadThr::Download() {
  TDownloadRun& run = Run_;
  const TRunInput& input = run.Input_;
  THTTPSend& http = *run.Http_;
  TPartFile& file = run.Part_;
  const std::string title = FileTitle(input.LinkText, input.LinkKey);
  // A kept ".part" is locked before the file request; without one the file is made at the
  // first byte of the body, so a request that fails leaves nothing behind. A file held from an
  // earlier try keeps its name.
  if (!file.IsOpen()) {
    const TNameChoice choice = ChooseName(file, input.DownloadFolder, title, input.LinkKey);
    if (choice.Failure) return run.PostFinish(*choice.Failure);
    run.NameNumber_ = choice.Number;
  }
  const std::string name = NumberedName(title, run.NameNumber_);
  run.PostStatus(status_text::StatusText(status_text::Downloading)
                     .arg(QString::fromStdString(name))
                     .toStdString());
  // Saved under the first name from its own on that no file takes.
  const auto commit = [&]() -> TRunOutcome {
    const int error = file.Commit([&title](int number) { return NumberedName(title, number); },
                                  run.NameNumber_, MaxNameNumber);
    if (error != 0) return {TOutcomeKind::okCannotWrite, error};
    TRunOutcome success{TOutcomeKind::okSuccess};
    if (file.Name() != NumberedName(title, 1)) success.SavedAs = file.Name();
    return success;
  };
  // Kept bytes are continued only for the same link's file; a whole one is asked for its last
  // byte, to learn that the server still has that file.
  TResumeAsk ask;
  if (file.IsOpen() && file.Identity().Known() && file.Written() > 0) {
    ask.Kept = file.Identity();
    ask.KeptBytes = file.Written();
    ask.From = ask.KeptBytes < ask.Kept.Size ? ask.KeptBytes : ask.Kept.Size - 1;
  }

  TFileSink sink(run, file, http, name);
  http.SetBodySink(&sink);
  http.Sock().SetOnStatus(
      [&run](TTCPBlockSocket* sender, THookSocketReason reason, const std::string& value) {
        run.SockCallBack(sender, reason, value);
      });
  const auto send = [&](const std::string& url) {
    http.Headers().clear();
    http.Document().Clear();
    run.BeginFileBody(false, -1);
    run.FirstError_ = 0;
    sink.SetAsk(ask);
    http.SetRangeFrom(ask.From);
    http.SetIfRange(ask.From >= 0 ? ask.Kept.Validator : std::string());
    http.SendRequest("GET", url);
    run.DownloadSize_ = 0;
  };
  // Both kinds are fetched with "GET": a "HEAD" would leave an empty file behind. One
  // redirection is followed.
  std::optional<TRunOutcome> redirection;
  const auto request = [&] {
    redirection.reset();
    std::string url = run.FileUrl_;
    send(url);
    if (IsRedirectCode(http.ResultCode())) {
      url = ResolveLocation(url, FindLocation(http.Headers()));
      if (url.empty()) {
        redirection = TRunOutcome{TOutcomeKind::okRedirectWithoutAddress};
      } else {
        send(url);
        if (IsRedirectCode(http.ResultCode())) {
          redirection = TRunOutcome{TOutcomeKind::okTooManyRedirects};
        }
      }
    }
  };
  // The verdict on the last answer, also on one whose body was not taken (a 416).
  const auto verdict = [&] {
    if (http.ResultCode() != 416) return sink.Verdict();
    return DecideResume(ask, {416, FindHeader(http.Headers(), "content-range"),
                              FindValidator(http.Headers()), http.AnnouncedLength()});
  };
  request();
  // The kept part cannot be trusted, or the file changed on the server: start it over, once.
  int fileError = 0;
  if (!redirection && !sink.Fault() && !http.Sock().Aborted() && http.StatusLineArrived() &&
      verdict() == TResumeVerdict::rvStartOver) {
    ask = {};
    if (file.IsOpen()) fileError = file.Restart();
    if (fileError == 0) request();
  }
  http.Sock().SetOnStatus({});
  http.SetBodySink(nullptr);
  http.SetRangeFrom(-1);
  http.SetIfRange({});

  run.PostFinish([&]() -> TRunOutcome {
    if (sink.Fault()) return *sink.Fault();
    if (fileError != 0) return {TOutcomeKind::okCannotWrite, fileError};
    if (sink.Refusal() == TFileSink::rfOpen) return OpenFailure(sink.FileError());
    if (sink.Refusal() == TFileSink::rfOtherLink) return {TOutcomeKind::okOtherLinksPart};
    if (redirection) return *redirection;
    // A run stopped from outside is told nothing; the run deals with its file.
    if (http.Sock().Aborted() && http.SinkError() == 0) return {TOutcomeKind::okAborted};
    const TTransportFacts facts{http.StatusLineArrived(), http.ResultCode(), http.BodyComplete(),
                                http.DocumentTooLarge(), run.FirstError_};
    if (!facts.StatusLineArrived || facts.DocumentTooLarge || facts.FirstError == ENOMEM) {
      return *TransportFailure(facts);
    }
    const TResumeVerdict last = verdict();
    if (last == TResumeVerdict::rvCommit) {
      return commit();
    }
    const int code = http.ResultCode();
    if (code != 200 && code != 206) return {TOutcomeKind::okFileServerCode, code};
    if (sink.Refusal() == TFileSink::rfEncoded) return {TOutcomeKind::okUnwantedEncoding};
    if (sink.Refusal() == TFileSink::rfIdentity) {
      return {TOutcomeKind::okCannotWrite, sink.FileError()};
    }
    // A write that failed keeps the valid bytes and the identity: the next run continues them.
    if (http.SinkError() != 0) return {TOutcomeKind::okCannotWrite, http.SinkError()};
    if (const auto failure = TransportFailure(facts)) return *failure;
    if (last != TResumeVerdict::rvWhole && last != TResumeVerdict::rvContinue) {
      return {TOutcomeKind::okCannotResume};
    }
    return commit();
  }());
}
