#include "transfer/resume_verdict.h"

#include "http/http_headers.h"

TResumeVerdict DecideResume(const TResumeAsk& ask, const TResumeAnswer& answer) {
  using enum TResumeVerdict;
  if (answer.Code == 200) return rvWhole;
  const bool resuming = ask.From >= 0 && ask.Kept.Known();
  if (answer.Code != 206 && answer.Code != 416) return rvNotFile;
  // Without a range asked, neither a part nor "not satisfiable" is an answer about our file.
  if (!resuming) return answer.Code == 206 ? rvKeep : rvNotFile;
  std::int64_t first = -1;
  std::int64_t total = -1;
  // A range that cannot be read tells nothing about the kept bytes: they are not to be trusted.
  if (!ParseContentRange(answer.ContentRange, first, total)) return rvStartOver;
  if (total != ask.Kept.Size) return rvStartOver;
  if (answer.Code == 416) {
    // Nothing from the asked byte on: whole only when the kept bytes are the whole file.
    return first < 0 && ask.KeptBytes == total ? rvCommit : rvStartOver;
  }
  if (first < 0) return rvStartOver;
  // Another version of the file, or a server that stopped telling versions apart.
  if (!ask.Kept.Validator.empty() && answer.Validator != ask.Kept.Validator) return rvStartOver;
  if (first != ask.From || answer.Length != total - first) return rvKeep;
  // The last byte alone, asked for to learn that the kept part is whole.
  if (ask.KeptBytes == total && first == total - 1) return rvCommit;
  return rvContinue;
}
