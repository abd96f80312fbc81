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
  if (const auto failure = TransportFailure(TransportFactsOf(http));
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
    const auto failure = TransportFailure(TransportFactsOf(http));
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

// A connection that could not be made is told with where it was tried: the server or the proxy.
TRunOutcome Placed(TRunOutcome outcome, const THTTPSend& http) {
  const TConnectTarget& target = http.ConnectTarget();
  if (outcome.Kind != okNoConnection || target.Host.empty()) return outcome;
  if (target.Proxy) outcome.Kind = okNoProxyConnection;
  const bool v6 = target.Host.find(':') != std::string::npos;
  outcome.SavedAs = (v6 ? "[" + target.Host + "]" : target.Host) + ":" + target.Port;
  return outcome;
}

TRunOutcome ResolveThenFetch(const TRunInput& input, THeldPart& held, TProgressCounter& progress,
                             TStatusSink& status, std::stop_token stop) {
  const std::unique_ptr<THTTPSend> client = MakeClient(input.Settings);
  THTTPSend& http = *client;
  http.SetMaxDocumentSize(MaxDocumentBytes);
  // An aborted client is never used again: each try has its own.
  const auto abortHttp = [&http] { http.Abort(); };
  const std::stop_callback abort(stop, abortHttp);
  const TRunOutcome aborted{okAborted};
  status.Status(TRunStatus());
  // A direct link names the file itself: there is no page or document to ask.
  if (input.Kind == TLinkKind::lkDirect) {
    return Placed(FetchFile(input, held, http, progress, status, input.PageUrl, stop), http);
  }
  if (const auto failure = CheckPage(http, input)) {
    return http.Sock().Aborted() ? aborted : Placed(*failure, http);
  }
  const TFileAddress address = ReadFileAddress(http, input);
  if (http.Sock().Aborted()) return aborted;
  if (address.Failure) return Placed(*address.Failure, http);
  return Placed(FetchFile(input, held, http, progress, status, address.Url, stop), http);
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
