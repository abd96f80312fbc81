#include "transfer/download_thr.h"

#include <sys/stat.h>

#include <cerrno>

#include "shell/a_code_main.h"
#include "transfer/http/http_send.h"
#include "transfer/part_file.h"
#include "transfer/prepare_thr.h"
#include "transfer/response_head.h"
#include "transfer/status_texts.h"

std::string TDownloadThr::FileTitle(const TRunInput& input) {
  std::string title = TMainForm::ReplaceChar(TMainForm::LastUrlSegment(input.LinkText), '_', ' ');
  // A link ending in "/" would make a hidden ".mp3".
  if (title.empty()) {
    title = TMainForm::ReplaceChar(TMainForm::LastUrlSegment(input.LinkKey), '_', ' ');
  }
  if (title.empty()) title = "plik";
  return title;
}

void TDownloadThr::run() {
  const TRunEndMark::TScope endMark(EndMark_);
  TMainForm* form = Form_;
  TTransferState& transfer = form->Transfer;
  THTTPSend& http = *form->Http;
  const std::string name = FileTitle(Input_) + ".mp3";
  PostStatus(form, status_text::Downloading + name);

  const std::string folder = DownloadFolder().toStdString();
  ::mkdir(folder.c_str(), 0777);
  form->OutFile = std::make_unique<TPartFile>();
  TPartFile& file = *form->OutFile;
  transfer.FileError = 0;
  if (const int error = file.Create(folder, name)) {
    form->OutFile.reset();
    PostFinish(form, status_text::CannotCreate + FileErrorText(error) + ".");
    return;
  }

  // Both kinds are fetched with "GET": a "HEAD" would leave an empty file behind.
  http.Sock().SetOnStatus(
      [form](TTCPBlockSocket* sender, THookSocketReason reason, const std::string& value) {
        form->SockCallBack(sender, reason, value);
      });
  const auto send = [&](const std::string& url) {
    http.Headers().clear();
    http.Document().Clear();
    transfer.Request = TRequestState{};
    transfer.DownloadSize = 0;
    http.SendRequest("GET", url);
  };

  std::string outcome;
  std::string url = form->FileUrl;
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
  transfer.DownloadSize = 0;

  // The first reason that applies is told; success only when the whole body is in the file.
  const auto tell = [&]() -> std::string {
    const int code = http.ResultCode();
    const int firstError = transfer.Request.FirstError;
    if (transfer.FileError != 0) {
      return status_text::CannotWrite + FileErrorText(transfer.FileError) + ".";
    }
    if (!StatusLineArrived(http.Headers())) {
      if (code == 500) return status_text::NoConnection;
      return firstError == ETIMEDOUT ? status_text::TimedOut : status_text::NoAnswer;
    }
    if (!IsSuccessCode(code)) return status_text::FileServerCode + std::to_string(code) + ".";
    if (!http.BodyComplete()) {
      return firstError == ETIMEDOUT ? status_text::TimedOut : status_text::CutShort;
    }
    // Bodies without an announced length reach the file here; the hook wrote the others.
    const TMemoryStream& document = http.Document();
    const auto size = static_cast<std::int64_t>(document.Size());
    int error = file.IsOpen() ? file.WriteUpTo(document.Data(), size) : 0;
    if (error == 0 && file.Written() != size) error = EIO;
    if (error == 0) error = file.Commit();
    if (error != 0) return status_text::CannotWrite + FileErrorText(error) + ".";
    return status_text::Success;
  };
  // A closing window is told nothing, and nothing of the run is kept.
  const bool closing = http.Sock().Aborted() && transfer.FileError == 0;
  if (outcome.empty() && !closing) outcome = tell();
  // An unfinished file is removed; an earlier file of the final name stays untouched.
  form->OutFile.reset();
  PostFinish(form, outcome);
}
