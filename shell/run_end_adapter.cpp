/*
 * Turns a run's end and its status text into the outcome that front ends decide on. Success,
 * cancel and abort map straight across. A failure is recognised by its text: first by exact
 * comparison with the text each numberless kind produces, then by the prefixes that carry an
 * HTTP-style code or an errno. Any other text becomes an internal error.
 */
#include "shell/run_end_adapter.h"

#include <string>

#include "transfer/part_file.h"
#include "transfer/status_texts.h"

namespace {

// The number in "<head><number><tail>", or -1 when the text is not of that form.
int NumberAfter(const std::string& text, const std::string& head) {
  // The head must be a prefix. For example, with head "ab", the text "ab12" gives 12. The text
  // "ab" alone makes stoi throw, and the exception is caught as -1. stoi also accepts a sign, so
  // "ab-5" gives -5, which the callers' ">= 0" test rejects.
  if (text.rfind(head, 0) != 0) return -1;
  std::size_t used = 0;
  try {
    const int number = std::stoi(text.substr(head.size()), &used);
    return used > 0 ? number : -1;
  } catch (...) {
    return -1;
  }
}

// The errno whose text follows head, 0 when none matches.
int ErrnoAfter(const std::string& text, const std::string& head) {
  // Each errno from 1 to 199 is tried by rebuilding the whole text as head, error description and
  // "." and requiring an exact match.
  for (int error = 1; error < 200; ++error) {
    if (text == head + FileErrorText(error) + ".") return error;
  }
  return 0;
}

}  // namespace

TRunOutcome OutcomeOfRunEnd(TRunEnd end, const QString& text) {
  switch (end) {
    case TRunEnd::Success:
      return {TOutcomeKind::okSuccess, 0};
    case TRunEnd::Cancelled:
      return {TOutcomeKind::okCancelled, 0};
    case TRunEnd::Aborted:
      return {TOutcomeKind::okAborted, 0};
    case TRunEnd::Failure:
      break;
  }
  const std::string shown = text.toStdString();
  using K = TOutcomeKind;
  for (const K kind :
       {K::okNoConnection, K::okTimedOut, K::okNoAnswer, K::okCutShort, K::okNotFound,
        K::okPageMissing, K::okBadInfo, K::okNoAddress, K::okAnswerTooLarge,
        K::okRedirectWithoutAddress, K::okTooManyRedirects, K::okUnwantedEncoding,
        K::okCannotResume, K::okAlreadyDownloading, K::okOtherLinksPart, K::okOutOfMemory}) {
    if (shown == OutcomeText({kind, 0})) return {kind, 0};
  }
  // Numbered prefixes are checked only after the exact texts, so a fixed text that starts like one
  // of them still keeps its own kind.
  if (const int code = NumberAfter(shown, status_text::PageMoved); code >= 0)
    return {K::okPageMoved, code};
  if (const int code = NumberAfter(shown, status_text::ServiceCode); code >= 0)
    return {K::okServiceCode, code};
  if (const int code = NumberAfter(shown, status_text::FileServerCode); code >= 0)
    return {K::okFileServerCode, code};
  // A create or write failure keeps its kind even when its errno part is not recognised; its code
  // is then 0.
  if (shown.rfind(status_text::CannotCreate, 0) == 0)
    return {K::okCannotCreate, ErrnoAfter(shown, status_text::CannotCreate)};
  if (shown.rfind(status_text::CannotWrite, 0) == 0)
    return {K::okCannotWrite, ErrnoAfter(shown, status_text::CannotWrite)};
  return {K::okInternalError, 0};
}
