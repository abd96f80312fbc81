/*
 * Checks that FetchOutcome turns the facts gathered about one fetch into a single TRunOutcome,
 * chosen by a fixed precedence. Each table case starts from WholeFile's baseline, applies its own
 * change, and compares the result with the expected kind and, where given, its detail number. Most
 * cases set the fact that must decide the outcome alongside a competing fact that must lose to it,
 * so the table as a whole pins down the order. SCOPED_TRACE tags each failure with the case name,
 * and EXPECT_EQ lets the loop run through every case.
 */
#include "transfer/fetch_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using enum TOutcomeKind;

// A whole file answered 200: every case changes only what it is about.
TFetchFacts WholeFile() {
  TFetchFacts facts;
  // On its own, this baseline must yield okSuccess, as the first case checks with an empty change.
  // A case that leaves a baseline field untouched is judged with that field's baseline value.
  facts.Transport = {true, true, true, false, 0};
  facts.Code = 200;
  facts.Verdict = TResumeVerdict::rvWhole;
  return facts;
}

// The order in which one failure wins over another: each case holds the fact that must win and
// a later one that must lose to it.
TEST(FetchOutcome, OneFailureWinsInAFixedOrder) {
  struct Case {
    const char* name;
    // A captureless lambda converts to this plain function pointer, so the table can be a constant
    // array.
    void (*change)(TFetchFacts&);
    // The braces give either the kind alone or the kind with a detail number, such as an errno or
    // a malformed-answer code. The whole value is compared.
    TRunOutcome expected;
  };
  const Case cases[] = {
      {"whole file is committed", [](TFetchFacts&) {}, {okSuccess}},
      {"continued file is committed",
       [](TFetchFacts& f) {
         f.Code = 206;
         f.Verdict = TResumeVerdict::rvContinue;
       },
       {okSuccess}},
      {"writer's exception beats the abort and the redirection",
       [](TFetchFacts& f) {
         f.SinkFault = TRunOutcome{okOutOfMemory};
         f.Aborted = true;
         f.Redirection = TRunOutcome{okTooManyRedirects};
       },
       {okOutOfMemory}},
      {"restarting the kept part failed",
       [](TFetchFacts& f) {
         // With both set, the result is okCannotWrite carrying EIO rather than okOtherLinksPart,
         // so the restart error is decided before the refusal.
         f.RestartError = EIO;
         f.Refusal = TFileRefusal::rfOtherLink;
       },
       {okCannotWrite, EIO}},
      {"another writer holds the part",
       [](TFetchFacts& f) {
         f.Refusal = TFileRefusal::rfOpen;
         // EWOULDBLOCK while opening the part gives okAlreadyDownloading, and the abort loses.
         // Another errno, such as EACCES in the next case, gives okCannotCreate carrying that
         // errno.
         f.FileError = EWOULDBLOCK;
         f.Aborted = true;
       },
       {okAlreadyDownloading}},
      {"the part cannot be made",
       [](TFetchFacts& f) {
         f.Refusal = TFileRefusal::rfOpen;
         f.FileError = EACCES;
       },
       {okCannotCreate, EACCES}},
      {"another link's part took the name",
       [](TFetchFacts& f) {
         f.Refusal = TFileRefusal::rfOtherLink;
         // A 503 alone would give okFileServerCode, so this case shows that the refusal outranks
         // the server code.
         f.Code = 503;
       },
       {okOtherLinksPart}},
      {"redirection beats the abort",
       [](TFetchFacts& f) {
         f.Redirection = TRunOutcome{okRedirectWithoutAddress};
         f.Aborted = true;
       },
       {okRedirectWithoutAddress}},
      {"abort is told as nothing, whatever the transport",
       [](TFetchFacts& f) {
         f.Aborted = true;
         // The outcome is okAborted with no detail, even though the transport reports ECANCELED
         // and an incomplete body.
         f.Transport = {true, true, false, false, ECANCELED};
       },
       {okAborted}},
      {"a failed write is not hidden by the abort",
       [](TFetchFacts& f) {
         f.Aborted = true;
         // A sink error outranks the abort, while the transport error above does not.
         f.SinkError = ENOSPC;
         f.Transport.BodyComplete = false;
       },
       {okCannotWrite, ENOSPC}},
      {"no connection",
       [](TFetchFacts& f) {
         f.Transport = {false, false, false, false, ECONNREFUSED};
       },
       {okNoConnection}},
      {"connected, no answer in time",
       [](TFetchFacts& f) {
         f.Transport = {false, true, false, false, ETIMEDOUT};
       },
       {okTimedOut}},
      {"an error page beyond the cap beats its code",
       [](TFetchFacts& f) {
         f.Code = 404;
         f.Verdict = TResumeVerdict::rvNotFile;
         f.Transport.DocumentTooLarge = true;
       },
       {okAnswerTooLarge}},
      {"a malformed answer beats its code and what the writer took",
       [](TFetchFacts& f) {
         f.Code = 404;
         f.Verdict = TResumeVerdict::rvNotFile;
         f.Transport.BodyComplete = false;
         f.Transport.Malformed = maChunkSizeTooLarge;
       },
       {okMalformedAnswer, maChunkSizeTooLarge}},
      {"an address refused for its scheme",
       [](TFetchFacts& f) {
         f.Code = 500;
         // The address-refusal value arOtherScheme selects okUnsupportedScheme even with a 500
         // code.
         f.Transport = {false, false, false, false, EPROTONOSUPPORT, maNone, arOtherScheme};
       },
       {okUnsupportedScheme}},
      {"a certificate that failed, on a connection that was made",
       [](TFetchFacts& f) {
         f.Code = 500;
         f.Transport = {false,  true,   false,          false,    EPROTO,
                        maNone, arNone, tlsCertificate, cfExpired};
       },
       {okCertificateInvalid, cfExpired}},
      {"the client's exception beats a whole kept part",
       [](TFetchFacts& f) {
         f.Verdict = TResumeVerdict::rvCommit;
         // ENOMEM as the transport's first error gives okOutOfMemory even though the verdict would
         // commit the kept part.
         f.Transport.FirstError = ENOMEM;
       },
       {okOutOfMemory}},
      {"a kept part that holds the whole file is committed on a 416",
       [](TFetchFacts& f) {
         f.Code = 416;
         // With a 416, the rvCommit verdict rather than the code decides success.
         f.Verdict = TResumeVerdict::rvCommit;
       },
       {okSuccess}},
      {"the file's server code",
       [](TFetchFacts& f) {
         f.Code = 404;
         f.Verdict = TResumeVerdict::rvNotFile;
       },
       {okFileServerCode, 404}},
      {"a 2xx other than 200 and 206 carries no file",
       [](TFetchFacts& f) {
         f.Code = 204;
         f.Verdict = TResumeVerdict::rvNotFile;
       },
       {okFileServerCode, 204}},
      {"compressed body",
       [](TFetchFacts& f) {
         f.Refusal = TFileRefusal::rfEncoded;
         f.Verdict = TResumeVerdict::rvNotFile;
       },
       {okUnwantedEncoding}},
      {"a compressed body beyond the cap is told as compressed",
       [](TFetchFacts& f) {
         f.Refusal = TFileRefusal::rfEncoded;
         f.Verdict = TResumeVerdict::rvNotFile;
         // With rfEncoded, a body beyond the cap is still reported as okUnwantedEncoding, whereas
         // for the 404 error page above the cap wins.
         f.Transport = {true, true, false, true, 0};
       },
       {okUnwantedEncoding}},
      {"identity could not be recorded",
       [](TFetchFacts& f) {
         f.Refusal = TFileRefusal::rfIdentity;
         f.FileError = EROFS;
         f.Verdict = TResumeVerdict::rvNotFile;
       },
       {okCannotWrite, EROFS}},
      {"disk full beats the cut connection",
       [](TFetchFacts& f) {
         f.SinkError = ENOSPC;
         // With ECONNRESET alone the result is okCutShort, as the next case shows; the sink error
         // takes precedence over it.
         f.Transport = {true, true, false, false, ECONNRESET};
       },
       {okCannotWrite, ENOSPC}},
      {"cut short",
       [](TFetchFacts& f) {
         f.Transport = {true, true, false, false, ECONNRESET};
       },
       {okCutShort}},
      {"stalled body",
       [](TFetchFacts& f) {
         f.Transport = {true, true, false, false, ETIMEDOUT};
       },
       {okTimedOut}},
      {"an answer that does not fit the request",
       [](TFetchFacts& f) {
         f.Code = 206;
         f.Verdict = TResumeVerdict::rvMismatch;
       },
       {okAnswerMismatch}},
      {"a body that carried no file although 200",
       [](TFetchFacts& f) { f.Verdict = TResumeVerdict::rvNotFile; },
       {okCannotResume}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh baseline, so no change carries over to the next case.
    TFetchFacts facts = WholeFile();
    c.change(facts);
    EXPECT_EQ(FetchOutcome(facts), c.expected);
  }
}

}  // namespace
