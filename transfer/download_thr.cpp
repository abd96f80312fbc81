#include "transfer/download_thr.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "transfer/download_run.h"
#include "transfer/file_title.h"
#include "transfer/http/http_send.h"
#include "transfer/location.h"
#include "transfer/part_file.h"
#include "transfer/status_texts.h"

// Takes the body of a successful answer into the output file as it arrives; every other body
// (a redirection page, an error page) stays with the client.
class TFileSink : public TBodySink {
 public:
  TFileSink(TDownloadRun& run, TPartFile& file) : Run_(run), File_(file) {}

  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override {
    const bool taken = IsSuccessCode(code);
    Announced_ = taken && framing == bfLength ? length : -1;
    Run_.BeginFileBody(taken, Announced_);
    return taken;
  }

  int Write(const char* data, std::size_t size) override {
    if (const int error = File_.Write(data, size)) return error;
    if (Announced_ >= 0 && File_.Written() == Announced_) Run_.PostBodyCompleted();
    return 0;
  }

 private:
  TDownloadRun& Run_;
  TPartFile& File_;
  std::int64_t Announced_ = -1;
};

void TDownloadThr::run() {
  const TRunEndMark::TScope endMark(EndMark_);
  // Nothing may leave a worker's thread: whatever fails ends the run with its reason, and the
  // unfinished file goes with the stack.
  try {
    Download();
  } catch (const std::bad_alloc&) {
    Run_.PostFinish(TRunEnd::Failure, status_text::OutOfMemory);
  } catch (...) {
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
  if (const int error = file.Create(input.DownloadFolder, name)) {
    run.PostFinish(TRunEnd::Failure, error == EWOULDBLOCK
                                         ? std::string(status_text::AlreadyDownloading)
                                         : status_text::CannotCreate + FileErrorText(error) + ".");
    return;
  }

  TFileSink sink(run, file);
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
    http.SendRequest("GET", url);
    run.DownloadSize_ = 0;
  };
  // Both kinds are fetched with "GET": a "HEAD" would leave an empty file behind.
  std::string outcome;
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
  http.Sock().SetOnStatus({});
  http.SetBodySink(nullptr);

  // The first reason that applies is told; success only when the whole body is in the file.
  const auto tell = [&]() -> std::string {
    const int code = http.ResultCode();
    const int firstError = run.FirstError_;
    if (const int error = http.SinkError()) {
      return status_text::CannotWrite + FileErrorText(error) + ".";
    }
    if (http.DocumentTooLarge()) return status_text::AnswerTooLarge;
    if (!http.StatusLineArrived()) {
      if (code == 500) return status_text::NoConnection;
      return firstError == ETIMEDOUT ? status_text::TimedOut : status_text::NoAnswer;
    }
    if (!IsSuccessCode(code)) return status_text::FileServerCode + std::to_string(code) + ".";
    if (!http.BodyComplete()) {
      return firstError == ETIMEDOUT ? status_text::TimedOut : status_text::CutShort;
    }
    if (const int error = file.Commit()) {
      return status_text::CannotWrite + FileErrorText(error) + ".";
    }
    return status_text::Success;
  };
  // A run stopped from outside is told nothing, and nothing of it is kept.
  if (outcome.empty() && http.Sock().Aborted() && http.SinkError() == 0) {
    file.Discard();
    run.PostFinish(TRunEnd::Aborted, {});
    return;
  }
  if (outcome.empty()) outcome = tell();
  // An unfinished file is removed; an earlier file of the final name stays untouched.
  file.Discard();
  run.PostFinish(outcome == status_text::Success ? TRunEnd::Success : TRunEnd::Failure, outcome);
}
