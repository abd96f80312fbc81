#include "transfer/prepare_thr.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>

#include "transfer/download_run.h"
#include "transfer/http/http_headers.h"
#include "transfer/http/http_send.h"
#include "transfer/status_texts.h"
#include "xml/orvxmlparser.h"

namespace {

// Why a request brought no usable answer: none at all, one too large to keep, or one whose
// body stalled (a time-out); empty when a status line came and the body did not stall.
std::string TransportFailureText(const THTTPSend& http, int firstError) {
  if (http.DocumentTooLarge()) return status_text::AnswerTooLarge;
  if (http.StatusLineArrived()) {
    return !http.BodyComplete() && firstError == ETIMEDOUT ? status_text::TimedOut : std::string();
  }
  if (http.ResultCode() == 500) return status_text::NoConnection;
  return firstError == ETIMEDOUT ? status_text::TimedOut : status_text::NoAnswer;
}

std::string PageFailureText(int code) {
  if (code == 404) return status_text::PageMissing;
  if (code == 301 || code == 302) return status_text::PageMoved + std::to_string(code) + ").";
  return status_text::ServiceCode + std::to_string(code) + ".";
}

std::string InfoAddress(const std::string& linkBaseUrl, const std::string& linkKey,
                        const std::string& serviceDomain) {
  return linkBaseUrl + "/xml/plik/" + linkKey + "/" + serviceDomain + "/undefined/undefined";
}

}  // namespace

std::string TPrepareThr::FetchFileId(const std::string& linkBaseUrl, const std::string& linkKey) {
  THTTPSend& http = *Run_.Http_;
  std::string result;
  http.Headers().clear();
  http.Document().Clear();
  http.SendRequest("GET", InfoAddress(linkBaseUrl, linkKey, Run_.Input_.Settings.ServiceDomain));
  const TMemoryStream& document = http.Document();
  std::istringstream stream(std::string(document.View().substr(document.Position())));
  TOrvXMLParser parser;
  parser.ParseStream(stream);
  TOrvXMLNode* node = parser.ChildByName("Response");
  for (const char* name : {"File", "storeIds", "fileid"}) {
    if (node == nullptr) break;
    node = node->ChildByName(name);
  }
  if (node != nullptr) result = node->Text();
  return result;
}

void TPrepareThr::run() {
  const TRunEndMark::TScope endMark(EndMark_);
  // Nothing may leave a worker's thread: whatever fails ends the run with its reason.
  try {
    Resolve();
  } catch (const std::bad_alloc&) {
    Run_.Http_->Sock().SetOnStatus({});
    Run_.PostFinish(TRunEnd::Failure, status_text::OutOfMemory);
  } catch (...) {
    Run_.Http_->Sock().SetOnStatus({});
    Run_.PostFinish(TRunEnd::Failure, status_text::InternalError);
  }
}

void TPrepareThr::Resolve() {
  THTTPSend& http = *Run_.Http_;
  const TRunInput& input = Run_.Input_;
  // Only the reason of a failure is kept; the progress hook belongs to the download worker.
  int firstError = 0;
  http.Sock().SetOnStatus(
      [&firstError](TTCPBlockSocket*, THookSocketReason reason, const std::string& value) {
        if (reason == HR_Error && firstError == 0) firstError = std::atoi(value.c_str());
      });
  const auto finish = [&](const std::string& text) {
    http.Sock().SetOnStatus({});
    if (http.Sock().Aborted()) {
      Run_.PostFinish(TRunEnd::Aborted, {});
    } else {
      Run_.PostFinish(TRunEnd::Failure, text, FailureMayPass(text));
    }
  };

  Run_.PostStatus(status_text::Starting);
  http.SendRequest("GET", input.PageUrl);
  if (http.Sock().Aborted()) return finish({});
  const int code = http.ResultCode();
  if (code == 301 || code == 302 || code == 404) return finish(PageFailureText(code));
  if (std::string failure = TransportFailureText(http, firstError); !failure.empty()) {
    return finish(failure);
  }
  const std::string_view body = http.Document().View();
  const std::string_view text = body.substr(0, body.find('\0'));
  if (text.find("Nie odnaleziono pliku") != std::string_view::npos) {
    return finish(status_text::NotFound);
  }
  if (code != 200) return finish(PageFailureText(code));

  firstError = 0;
  std::string fileUrl;
  try {
    fileUrl = FetchFileId(input.LinkBaseUrl, input.LinkKey);
  } catch (const std::runtime_error&) {
    if (http.Sock().Aborted()) return finish({});
    const std::string failure = TransportFailureText(http, firstError);
    return finish(failure.empty() ? status_text::BadInfo : failure);
  }
  if (http.Sock().Aborted()) return finish({});
  if (fileUrl.empty()) {
    const std::string failure = TransportFailureText(http, firstError);
    if (!failure.empty()) return finish(failure);
    // A document cut short loses its last block: it is damaged, not without an address.
    return finish(http.BodyComplete() ? status_text::NoAddress : status_text::BadInfo);
  }
  // An address that is only a path lies on the server of the document that gave it.
  if (fileUrl.front() == '/') {
    fileUrl = ResolveLocation(
        InfoAddress(input.LinkBaseUrl, input.LinkKey, input.Settings.ServiceDomain), fileUrl);
    if (fileUrl.empty()) return finish(status_text::NoAddress);
  }
  http.Sock().SetOnStatus({});
  if (!Run_.StartDownload(std::move(fileUrl))) Run_.PostFinish(TRunEnd::Aborted, {});
}
