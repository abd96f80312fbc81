#include "transfer/download_thr.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "transfer/download_run.h"
#include "transfer/file_title.h"
#include "transfer/http/http_headers.h"
#include "transfer/http/http_send.h"
#include "transfer/part_file.h"
#include "transfer/status_texts.h"

// Takes the body of a successful answer into the output file as it arrives; every other body
// (a redirection page, an error page) stays with the client. A body that continues the kept
// bytes is appended only when the server names exactly the part and the file they began.
class TFileSink : public TBodySink {
 public:
  enum TVerdict { vNone, vTaken, vFileChanged, vRefused };

  TFileSink(TDownloadRun& run, TPartFile& file, const THTTPSend& http, std::string name)
      : Run_(run), File_(file), Http_(http), Name_(std::move(name)) {}

  // The byte the next request asks for; 0 asks for the whole file.
  void SetResumeFrom(std::int64_t offset) { ResumeFrom_ = offset; }
  TVerdict Verdict() const { return Verdict_; }
  int IdentityError() const { return IdentityError_; }

  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override {
    Verdict_ = vNone;
    Announced_ = -1;
    if (!IsSuccessCode(code)) {
      Run_.BeginFileBody(false, -1);
      return false;
    }
    const std::string validator = FindValidator(Http_.Headers());
    if (code == 206) return BeginPart(validator, length);
    // A whole file: what was kept goes, and the new bytes are what the identity says.
    if (File_.Written() > 0 || File_.Identity().Known()) {
      if ((IdentityError_ = File_.Restart()) != 0) return Refuse();
    }
    if (framing == bfLength && length > 0) {
      IdentityError_ = File_.SetIdentity({Run_.Input_.LinkKey, length, validator});
      if (IdentityError_ != 0) return Refuse();
      Announced_ = length;
    }
    Verdict_ = vTaken;
    Run_.BeginFileBody(true, Announced_);
    return true;
  }

  int Write(const char* data, std::size_t size) override {
    if (const int error = File_.Write(data, size)) return error;
    if (Announced_ >= 0 && File_.Written() == Announced_) Run_.PostBodyCompleted();
    return 0;
  }

 private:
  bool BeginPart(const std::string& validator, std::int64_t length) {
    std::int64_t first = -1;
    std::int64_t total = -1;
    const TPartIdentity& kept = File_.Identity();
    if (ResumeFrom_ <= 0 ||
        !ParseContentRange(FindHeader(Http_.Headers(), "content-range"), first, total)) {
      return Refuse();
    }
    // Another size or another version is another file: its bytes must not follow ours.
    if (total != kept.Size ||
        (!validator.empty() && !kept.Validator.empty() && validator != kept.Validator)) {
      Verdict_ = vFileChanged;
      Run_.BeginFileBody(false, -1);
      return false;
    }
    if (first != ResumeFrom_ || first != File_.Written() || length != total - first) {
      return Refuse();
    }
    Announced_ = total;
    Verdict_ = vTaken;
    Run_.BeginFileBody(true, total, first);
    Run_.PostStatus(status_text::Resuming + Name_);
    return true;
  }

  bool Refuse() {
    Verdict_ = vRefused;
    Run_.BeginFileBody(false, -1);
    return false;
  }

  TDownloadRun& Run_;
  TPartFile& File_;
  const THTTPSend& Http_;
  const std::string Name_;
  std::int64_t ResumeFrom_ = 0;
  std::int64_t Announced_ = -1;
  TVerdict Verdict_ = vNone;
  int IdentityError_ = 0;
};

void TDownloadThr::run() {
  const TRunEndMark::TScope endMark(EndMark_);
  // Nothing may leave a worker's thread: whatever fails ends the run with its reason, and the
  // unfinished file goes with the stack.
  const auto unhook = [this] {
    Run_.Http_->Sock().SetOnStatus({});
    Run_.Http_->SetBodySink(nullptr);
    Run_.Http_->SetRangeFrom(-1);
  };
  try {
    Download();
  } catch (const std::bad_alloc&) {
    unhook();
    Run_.PostFinish(TRunEnd::Failure, status_text::OutOfMemory);
  } catch (...) {
    unhook();
    Run_.PostFinish(TRunEnd::Failure, status_text::InternalError);
  }
}

void TDownloadThr::Download() {
  TDownloadRun& run = Run_;
  const TRunInput& input = run.Input_;
  THTTPSend& http = *run.Http_;
  const std::string name = FileTitle(input.LinkText, input.LinkKey) + ".mp3";
  run.PostStatus(status_text::Downloading + name);

  ::mkdir(input.DownloadFolder.c_str(), 0777);
  TPartFile file;
  if (const int error = file.Open(input.DownloadFolder, name)) {
    run.PostFinish(TRunEnd::Failure, error == EWOULDBLOCK
                                         ? std::string(status_text::AlreadyDownloading)
                                         : status_text::CannotCreate + FileErrorText(error) + ".");
    return;
  }
  // Kept bytes are continued only for the same link's file; anything else starts anew.
  const TPartIdentity& kept = file.Identity();
  std::int64_t resumeFrom = 0;
  if (kept.Known() && kept.Key == input.LinkKey && file.Written() > 0) {
    resumeFrom = file.Written();
  } else if (const int error = file.Restart()) {
    run.PostFinish(TRunEnd::Failure, status_text::CannotCreate + FileErrorText(error) + ".");
    return;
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
    sink.SetResumeFrom(resumeFrom);
    http.SetRangeFrom(resumeFrom > 0 ? resumeFrom : -1);
    http.SendRequest("GET", url);
    run.DownloadSize_ = 0;
  };
  // Both kinds are fetched with "GET": a "HEAD" would leave an empty file behind. One
  // redirection is followed.
  std::string outcome;
  const auto request = [&] {
    std::string url = run.FileUrl_;
    send(url);
    if (IsRedirectCode(http.ResultCode())) {
      url = ResolveLocation(url, FindLocation(http.Headers()));
      if (url.empty()) {
        outcome = status_text::RedirectWithoutAddress;
      } else {
        send(url);
        if (IsRedirectCode(http.ResultCode())) outcome = status_text::TooManyRedirects;
      }
    }
  };
  request();
  // The server has another file under the address now: start it anew.
  int fileError = 0;
  if (outcome.empty() && sink.Verdict() == TFileSink::vFileChanged && !http.Sock().Aborted()) {
    resumeFrom = 0;
    fileError = file.Restart();
    if (fileError == 0) request();
  }
  http.Sock().SetOnStatus({});
  http.SetBodySink(nullptr);
  http.SetRangeFrom(-1);

  // A run stopped from outside is told nothing; what it kept of a file of announced size stays
  // for the next run (a cancelled run's file is removed by the run).
  if (outcome.empty() && fileError == 0 && http.Sock().Aborted() && http.SinkError() == 0) {
    file.Keep();
    run.PostFinish(TRunEnd::Aborted, {});
    return;
  }
  // What keeps the file from being whole, the first reason that applies; empty when it is.
  const auto notWhole = [&]() -> std::string {
    if (!outcome.empty()) return outcome;
    const int code = http.ResultCode();
    const int firstError = run.FirstError_;
    if (http.DocumentTooLarge()) return status_text::AnswerTooLarge;
    if (!http.StatusLineArrived()) {
      if (code == 500) return status_text::NoConnection;
      return firstError == ETIMEDOUT ? status_text::TimedOut : status_text::NoAnswer;
    }
    // Everything of the file was kept already: the server has nothing more to send.
    std::int64_t first = 0;
    std::int64_t total = -1;
    if (code == 416 && resumeFrom > 0 && resumeFrom == file.Identity().Size &&
        ParseContentRange(FindHeader(http.Headers(), "content-range"), first, total) &&
        total == resumeFrom) {
      return {};
    }
    if (!IsSuccessCode(code)) return status_text::FileServerCode + std::to_string(code) + ".";
    if (sink.Verdict() == TFileSink::vRefused) return status_text::CannotResume;
    if (!http.BodyComplete()) {
      return firstError == ETIMEDOUT ? status_text::TimedOut : status_text::CutShort;
    }
    return {};
  };
  if (fileError == 0) fileError = http.SinkError() != 0 ? http.SinkError() : sink.IdentityError();
  const std::string reason = fileError != 0 ? std::string() : notWhole();
  if (fileError == 0 && reason.empty()) {
    fileError = file.Commit();
    if (fileError == 0) {
      run.PostFinish(TRunEnd::Success, status_text::Success);
      return;
    }
  }
  // A file that failed to be written is removed; one that the network or the server broke off
  // stays when it can be continued. An earlier file of the final name stays untouched.
  if (fileError != 0) {
    file.Discard();
    run.PostFinish(TRunEnd::Failure, status_text::CannotWrite + FileErrorText(fileError) + ".");
    return;
  }
  file.Keep();
  run.PostFinish(TRunEnd::Failure, reason, FailureMayPass(reason));
}
