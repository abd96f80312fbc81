#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "http/http_send.h"
#include "transfer/fetch_outcome.h"
#include "transfer/fetch_share.h"
#include "transfer/resume_verdict.h"

// Takes the body of the answer that carries the file into the ".part" as it arrives, counting
// its bytes; every other body (a redirection page, an error page) stays with the client. A body
// that continues the kept bytes is taken only when the server names the part and the file they
// began; the file is created at the first byte of a body it takes. A body of the file that is
// not to be written is taken and ended at once, never read into memory. Once the file's body
// has begun, onBegun(its first byte, whether it brings the rest alone) sets up its plan.
class TFileSink : public TBodySink {
 public:
  using TOnBegun = std::function<void(std::int64_t first, bool alone)>;
  TFileSink(TFileShare& share, const THTTPSend& http, std::string name, TOnBegun onBegun)
      : Share_(share),
        Http_(http),
        Name_(std::move(name)),
        OnBegun_(std::move(onBegun)),
        Writer_(share, 0) {}

  void SetAsk(const TResumeAsk& ask, const std::string& url) {
    Ask_ = ask;
    Url_ = url;
  }
  // What the last answer's body was judged; rvNotFile when no body began.
  TResumeVerdict Verdict() const { return Verdict_; }
  TFileRefusal Refusal() const { return Refusal_; }
  int FileError() const { return FileError_; }
  const TSlotWriter& Writer() const { return Writer_; }

  bool BeginBody(int code, TBodyFraming framing, std::int64_t length) override;
  int Write(const char* data, std::size_t size) override {
    return Taken_ ? Writer_.Write(data, size) : ECANCELED;
  }

 private:
  bool OpenForWhole();
  // A whole file: what was kept goes, and the new bytes are what the identity says.
  bool BeginWhole(TBodyFraming framing, std::int64_t length, const std::string& validator);
  // The kept part's file, from first on: what the part lacks is written.
  bool BeginContinued(std::int64_t first, bool alone);
  bool Begun(std::int64_t first, bool alone);
  std::string ServerName() const;
  bool Skip() {
    Taken_ = false;
    return true;
  }
  bool Refuse(TFileRefusal refusal) {
    Refusal_ = refusal;
    Verdict_ = TResumeVerdict::rvNotFile;
    return Skip();
  }

  TFileShare& Share_;
  const THTTPSend& Http_;
  const std::string Name_;
  const TOnBegun OnBegun_;
  TSlotWriter Writer_;
  TResumeAsk Ask_;
  std::string Url_;
  bool Taken_ = false;
  TResumeVerdict Verdict_ = TResumeVerdict::rvNotFile;
  TFileRefusal Refusal_ = TFileRefusal::rfNone;
  int FileError_ = 0;
};

// The file's first request: it continues the kept bytes from the first one missing (a whole
// part asks for its last byte, to learn that the server still has that file), follows a chain
// of redirections and starts a kept part that cannot be trusted over once. Its body is the
// first connection's.
class TFirstRequest {
 public:
  // The steps of the request: each answer leads to the next one or ends it.
  enum class TStep { fsAsk, fsFollow, fsStartOver, fsEnd };
  static constexpr int MaxRedirections = 10;

  TFirstRequest(TFileShare& share, THTTPSend& http, const std::string& name,
                TFileSink::TOnBegun onBegun);
  ~TFirstRequest() { Http_.SetBodySink(nullptr); }
  TFirstRequest(const TFirstRequest&) = delete;
  TFirstRequest& operator=(const TFirstRequest&) = delete;

  TFetchFacts Run(const std::string& url);
  const TSlotWriter& Writer() const { return Sink_.Writer(); }
  // Whether the answer said the server serves ranges.
  bool ServesRanges() const;

 private:
  void Send(const std::string& url);
  // The step after an answer to target, which a redirection changes; url is the first address.
  TStep Next(const std::string& url, std::string& target);
  TStep Redirected(std::string& target);
  TResumeVerdict Verdict() const;

  TFileShare& Share_;
  THTTPSend& Http_;
  TFileSink Sink_;
  TResumeAsk Ask_;
  std::vector<std::string> Visited_;
  bool StartedOver_ = false;
  int RestartError_ = 0;
  std::optional<TRunOutcome> Redirection_;
};
