/*
 * Resolves a link into the file's direct address on a thread of its own and hands that address to
 * the download worker. run() wraps Resolve so that any exception ends the run as out-of-memory or
 * internal error instead of leaving the thread. Resolve first requests the link page and judges
 * its code, its transport state and its text. It then calls FetchFileId, which requests the
 * file-information XML on the same client and walks it for the address. A socket status hook
 * records the first error code in a local of Resolve, so every exit path removes that hook.
 */
#include "transfer/prepare_thr.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>

#include "http/http_headers.h"
#include "http/http_send.h"
#include "transfer/download_run.h"
#include "transfer/run_outcome.h"
#include "transfer/status_texts.h"
#include "xml/orvxmlparser.h"

namespace {

// Packs the client's state and the first socket error code so that TransportFailure can classify
// the request.
TTransportFacts FactsOf(const THTTPSend& http, int firstError) {
  return {http.StatusLineArrived(), http.ResultCode(), http.BodyComplete(), http.DocumentTooLarge(),
          firstError};
}

// 404 becomes a missing page, 301 or 302 a moved page carrying its code, and any other code a
// service code.
TRunOutcome PageFailure(int code) {
  if (code == 404) return {TOutcomeKind::okPageMissing};
  if (code == 301 || code == 302) return {TOutcomeKind::okPageMoved, code};
  return {TOutcomeKind::okServiceCode, code};
}

std::string InfoAddress(const std::string& linkBaseUrl, const std::string& linkKey,
                        const std::string& serviceDomain) {
  return linkBaseUrl + "/xml/plik/" + linkKey + "/" + serviceDomain + "/undefined/undefined";
}

}  // namespace

std::string TPrepareThr::FetchFileId(const std::string& linkBaseUrl, const std::string& linkKey) {
  THTTPSend& http = *Run_.Http_;
  std::string result;
  // The client still holds the link page; clearing it makes the parser see only this answer.
  http.Headers().clear();
  http.Document().Clear();
  http.SendRequest("GET", InfoAddress(linkBaseUrl, linkKey, Run_.Input_.Settings.ServiceDomain));
  const TMemoryStream& document = http.Document();
  // Only the document from its current position on is parsed.
  std::istringstream stream(std::string(document.View().substr(document.Position())));
  TOrvXMLParser parser;
  parser.ParseStream(stream);
  TOrvXMLNode* node = parser.ChildByName("Response");
  // Descends Response, File, storeIds, fileid in turn; a missing step leaves node null and the
  // result empty, which Resolve reads as no address.
  for (const char* name : {"File", "storeIds", "fileid"}) {
    if (node == nullptr) break;
    node = node->ChildByName(name);
  }
  if (node != nullptr) result = node->Text();
  return result;
}

void TPrepareThr::run() {
  // Marks the run's end however run() leaves, which Join then acquires.
  const TRunEndMark::TScope endMark(EndMark_);
  // Nothing may leave a worker's thread: whatever fails ends the run with its reason.
  try {
    Resolve();
  } catch (const std::bad_alloc&) {
    // The hook refers to a local of Resolve that no longer exists here, so it is removed before
    // the finish is posted.
    Run_.Http_->Sock().SetOnStatus({});
    Run_.PostFinish({TOutcomeKind::okOutOfMemory});
  } catch (...) {
    Run_.Http_->Sock().SetOnStatus({});
    Run_.PostFinish({TOutcomeKind::okInternalError});
  }
}

void TPrepareThr::Resolve() {
  THTTPSend& http = *Run_.Http_;
  const TRunInput& input = Run_.Input_;
  // Only the reason of a failure is kept; the progress hook belongs to the download worker.
  int firstError = 0;
  // Keeps only the first HR_Error value, read as a number; later errors are ignored.
  http.Sock().SetOnStatus(
      [&firstError](TTCPBlockSocket*, THookSocketReason reason, const std::string& value) {
        if (reason == HR_Error && firstError == 0) firstError = std::atoi(value.c_str());
      });
  // Every end goes through here: the hook is dropped, and an aborted socket turns any outcome into
  // aborted.
  const auto finish = [&](const TRunOutcome& outcome) {
    http.Sock().SetOnStatus({});
    Run_.PostFinish(http.Sock().Aborted() ? TRunOutcome{TOutcomeKind::okAborted} : outcome);
  };
  const TRunOutcome aborted{TOutcomeKind::okAborted};

  Run_.PostStatus(status_text::StatusString(status_text::Starting));
  http.SendRequest("GET", input.PageUrl);
  if (http.Sock().Aborted()) return finish(aborted);
  const int code = http.ResultCode();
  // Redirects and 404 are decided by their code alone, before the transport checks.
  if (code == 301 || code == 302 || code == 404) return finish(PageFailure(code));
  // A page cut short is read as far as it came: its code and phrase decide.
  if (const auto failure = TransportFailure(FactsOf(http, firstError));
      failure && failure->Kind != TOutcomeKind::okCutShort) {
    return finish(*failure);
  }
  const std::string_view body = http.Document().View();
  // The search covers only the text before the first zero byte.
  const std::string_view text = body.substr(0, body.find('\0'));
  // The page text can report a missing file whatever its code, so this is checked before the 200
  // test.
  if (text.find("Nie odnaleziono pliku") != std::string_view::npos) {
    return finish({TOutcomeKind::okNotFound});
  }
  if (code != 200) return finish(PageFailure(code));

  // An error from the page request must not count against the information document.
  firstError = 0;
  std::string fileUrl;
  // A document cut short loses its last block: it is damaged, whatever else it lacks.
  const auto documentFailure = [&](TOutcomeKind otherwise) {
    // A transport failure wins over the given outcome, except that a cut-short document counts as
    // bad information.
    const auto failure = TransportFailure(FactsOf(http, firstError));
    if (!failure) return TRunOutcome{otherwise};
    return failure->Kind == TOutcomeKind::okCutShort ? TRunOutcome{TOutcomeKind::okBadInfo}
                                                     : *failure;
  };
  try {
    fileUrl = FetchFileId(input.LinkBaseUrl, input.LinkKey);
  } catch (const std::runtime_error&) {
    // The abort is checked first so that a cancelled request is not reported as a damaged
    // document.
    if (http.Sock().Aborted()) return finish(aborted);
    return finish(documentFailure(TOutcomeKind::okBadInfo));
  }
  if (http.Sock().Aborted()) return finish(aborted);
  if (fileUrl.empty()) return finish(documentFailure(TOutcomeKind::okNoAddress));
  // An address that is only a path lies on the server of the document that gave it.
  if (fileUrl.front() == '/') {
    fileUrl = ResolveLocation(
        InfoAddress(input.LinkBaseUrl, input.LinkKey, input.Settings.ServiceDomain), fileUrl);
    if (fileUrl.empty()) return finish({TOutcomeKind::okNoAddress});
  }
  http.Sock().SetOnStatus({});
  // If the download worker cannot start, the run ends as aborted.
  if (!Run_.StartDownload(std::move(fileUrl))) Run_.PostFinish(aborted);
}
