#include "transfer/prepare_thr.h"

#include <QStatusBar>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "shell/a_code_main.h"
#include "transfer/download_thr.h"
#include "transfer/http/http_send.h"
#include "transfer/response_head.h"
#include "transfer/status_texts.h"
#include "xml/orvxmlparser.h"

namespace {

constexpr char UserAgentText[] = "Opera/9.80 (Windows NT 6.1; U; pl) Presto/2.7.62 Version/11.01";
constexpr int TimeoutMs = 5555;

// Why a request brought no usable answer: none at all, or one whose body stalled (a time-out);
// empty when a status line came and the body did not stall.
std::string TransportFailureText(const THTTPSend& http, int firstError) {
  if (StatusLineArrived(http.Headers())) {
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

}  // namespace

void PostStatus(TMainForm* form, const std::string& text) {
  form->Transfer.HandOver.Post(
      [form, text = QString::fromStdString(text)] { form->StatusBar1->showMessage(text); });
}

void PostFinish(TMainForm* form, const std::string& text) {
  form->Transfer.HandOver.Post([form, text = QString::fromStdString(text)] {
    form->Transfer.Position = 0;
    form->Transfer.Busy = false;
    form->UnlockControls();
    form->StatusBar1->showMessage(text);
    form->ShowEndOutside(form->RunFileName(), text, text == QString::fromUtf8(status_text::Success));
    form->TakePendingLink();
  });
}

std::string TMainForm::FetchFileId(const std::string& linkBaseUrl, const std::string& linkKey) {
  std::string result;
  Http->Headers().clear();
  Http->Document().Clear();
  const std::string address = linkBaseUrl + "/xml/plik/" + linkKey + "/" +
                              Settings().ServiceDomain + "/undefined/undefined";
  Http->SendRequest("GET", address);
  const TMemoryStream& document = Http->Document();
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
  TMainForm* form = Form_;
  TTransferState& transfer = form->Transfer;
  {
    std::lock_guard lock(transfer.ClientMutex);
    form->Http.reset();
    if (transfer.Closing) return;
    form->Http = std::make_unique<THTTPSend>();
  }
  THTTPSend& http = *form->Http;
  http.SetUserAgent(UserAgentText);
  http.SetTimeout(TimeoutMs);
  // Only the reason of a failure is kept; the progress hook belongs to the download worker.
  int firstError = 0;
  http.Sock().SetOnStatus(
      [&firstError](TTCPBlockSocket*, THookSocketReason reason, const std::string& value) {
        if (reason == HR_Error && firstError == 0) firstError = std::atoi(value.c_str());
      });
  const auto finish = [&](const std::string& text) {
    http.Sock().SetOnStatus({});
    PostFinish(form, text);
  };

  PostStatus(form, status_text::Starting);
  http.SendRequest("GET", Input_.LinkText);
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
  try {
    form->FileUrl = form->FetchFileId(Input_.LinkBaseUrl, Input_.LinkKey);
  } catch (const std::exception&) {
    if (http.Sock().Aborted()) return finish({});
    const std::string failure = TransportFailureText(http, firstError);
    return finish(failure.empty() ? status_text::BadInfo : failure);
  }
  if (http.Sock().Aborted()) return finish({});
  if (form->FileUrl.empty()) {
    const std::string failure = TransportFailureText(http, firstError);
    if (!failure.empty()) return finish(failure);
    // A document cut short loses its last block: it is damaged, not without an address.
    return finish(http.BodyComplete() ? status_text::NoAddress : status_text::BadInfo);
  }
  http.Sock().SetOnStatus({});

  std::lock_guard lock(transfer.ClientMutex);
  if (transfer.Closing) return;
  auto* worker = new TDownloadThr(form, Input_);
  // The UI thread destroys it; it must not belong to this thread, which ends now.
  worker->moveToThread(form->thread());
  DownloadThread = worker;
  worker->start();
}
