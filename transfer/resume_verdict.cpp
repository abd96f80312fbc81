#include "transfer/resume_verdict.h"

#include "http/http_headers.h"

namespace {

using enum TResumeVerdict;

// The answer to a request without a range: a part of the file only when it is the whole file.
TResumeDecision FreshAnswer(const TResumeAnswer& answer) {
  if (answer.Code != 206) return {answer.Code == 200 ? rvWhole : rvNotFile};
  std::int64_t first = -1;
  std::int64_t total = -1;
  if (ParseContentRange(answer.ContentRange, first, total) && first == 0 &&
      answer.Length == total) {
    return {rvWhole};
  }
  return {rvMismatch};
}

}  // namespace

TResumeDecision DecideResume(const TResumeAsk& ask, const TResumeAnswer& answer) {
  const bool resuming = ask.From >= 0 && ask.Kept.Known();
  if (!resuming) return FreshAnswer(answer);
  const bool sameValidator = answer.Validator == ask.Kept.Validator;
  if (answer.Code == 200) {
    // The same file, served whole by a server that serves no ranges: the kept bytes stay.
    const bool same =
        !ask.Kept.Validator.empty() && sameValidator && answer.Length == ask.Kept.Size;
    return {same ? rvContinue : rvWhole};
  }
  if (answer.Code != 206 && answer.Code != 416) return {rvNotFile};
  std::int64_t first = -1;
  std::int64_t total = -1;
  // A range that cannot be read tells nothing about the kept bytes: they are not to be trusted.
  if (!ParseContentRange(answer.ContentRange, first, total)) return {rvStartOver};
  if (total != ask.Kept.Size) return {rvStartOver};
  if (answer.Code == 416) {
    // Nothing from the asked byte on: whole only when the kept bytes are the whole file.
    return {first < 0 && ask.KeptBytes == total ? rvCommit : rvStartOver};
  }
  if (first < 0) return {rvStartOver};
  // Another version of the file, or a server that stopped telling versions apart.
  if (!ask.Kept.Validator.empty() && !sameValidator) return {rvStartOver};
  // A body that leaves out bytes asked for, or whose length disagrees with its range, cannot
  // continue the part; one that begins earlier than asked brings them too.
  if (first > ask.From || answer.Length != total - first) return {rvStartOver};
  // The last byte asked for alone, to learn that the kept part is whole.
  if (ask.KeptBytes == total) return {rvCommit};
  return {rvContinue, first};
}

bool ShowsWholeFile(std::int64_t size, const TResumeAnswer& answer) {
  if (size <= 0) return false;
  std::int64_t first = -1;
  std::int64_t total = -1;
  const bool ranged = ParseContentRange(answer.ContentRange, first, total);
  switch (answer.Code) {
    case 416:
      return ranged && first < 0 && total == size;
    case 200:
      return answer.Length == size;
    case 206:
      // A server that serves the whole file from its start in place of what was asked.
      return ranged && first == 0 && total == size && answer.Length == size;
    default:
      return false;
  }
}
