#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/tcp_block_socket.h"
#include "transfer/hand_over.h"
#include "transfer/part_file.h"
#include "transfer/run_outcome.h"
#include "transfer/run_settings.h"
#include "transfer/transfer_stats.h"

class THTTPSend;
class TPrepareThr;
class TDownloadThr;

// How far the file's body has got.
struct TRunProgress {
  std::int64_t Position = 0;
  // The announced size; 0 while none is known.
  std::int64_t Maximum = 0;
  bool SizeKnown = true;

  friend bool operator==(const TRunProgress&, const TRunProgress&) = default;
};

// What the one-second tick needs for the speed and the remaining time.
struct TTickFigures {
  std::int64_t Position = 0;
  std::int64_t DownloadSize = 0;
  std::int64_t ElapsedSeconds = 0;
  bool SizeKnown = true;
};

// The read-outs of the latest figures in the user's regional notation, the same for every front
// end: with an announced size, out of it; without, what arrived and the speed.
kovaro::TProgressTexts ProgressTextsOf(const TRunProgress& progress);
kovaro::TTimerTexts TimerTextsOf(const TTickFigures& figures);

// One download, from the link's page to the renamed file. It owns the client, the resolve and
// download workers and, through the download worker, the output file. A try that fails for a
// reason that may pass is repeated after a wait, from the page on, continuing the file where
// it can. It knows no front end: it tells everything through its signals, which carry values
// and are emitted on the thread that created it, in the order the workers made them.
class TDownloadRun : public QObject {
  Q_OBJECT

 public:
  explicit TDownloadRun(TRunInput input, QObject* parent = nullptr);
  // Aborts and waits for both workers; an unfinished file is dealt with before it returns.
  ~TDownloadRun() override;
  TDownloadRun(const TDownloadRun&) = delete;
  TDownloadRun& operator=(const TDownloadRun&) = delete;

  void Start();
  // Callable from any thread: the transfer stops promptly and the run ends as Aborted.
  void Abort();
  // On the run's thread: stops the transfer or the wait for the next try at once; the run ends
  // as Cancelled and the unfinished file it holds is removed (a file committed already stays,
  // and the run ends as a success).
  void Cancel();

  const TRunInput& Input() const { return Input_; }

  // The latest figures of the file's body, read by a front end on its own timer (any thread);
  // empty until the first counted read of this try's body. After the try's end they stay.
  std::optional<TRunProgress> Progress() const;

  // The one-second tick of a front end: once the first body byte of this try is counted, it
  // counts a second and gives the figures of this try (the bytes kept from earlier not counted);
  // empty before that, between tries and after the run's end. Read before Progress(), so the
  // megabytes shown are never older than the speed.
  std::optional<TTickFigures> Tick();

 signals:
  void StatusChanged(const QString& text);
  // The file's whole body has arrived.
  void BodyCompleted();
  // The last signal of a run: how it ended and its status text (empty for okAborted).
  void Finished(const TRunOutcome& outcome, const QString& text);

 private:
  friend class TPrepareThr;
  friend class TDownloadThr;
  friend class TFileSink;

  // Workers' side: hand-overs to the creating thread; posting never blocks.
  void PostStatus(const std::string& text);
  // Ends the try; a failure that may pass is tried again while tries are left.
  void PostFinish(const TRunOutcome& outcome);
  void PostBodyCompleted();
  // Starts the download worker on the file's address, unless the run is being aborted.
  bool StartDownload(std::string fileUrl);
  // The download client's status hook, on the download worker's thread.
  void SockCallBack(TTCPBlockSocket* Sender, THookSocketReason Reason, const std::string& Value);
  // Hands one counted read to the progress figures; download worker's thread.
  void ShowProgress(std::int64_t count);
  // A body begins: whether it is the file's, its whole size (negative: not announced) and the
  // bytes of the file kept from earlier, which the figures count as arrived.
  void BeginFileBody(bool counted, std::int64_t total, std::int64_t kept = 0);

  // The run's thread.
  void TryEnded(const TRunOutcome& outcome);
  void StartNextTry();

  TRunInput Input_;
  std::unique_ptr<THTTPSend> Http_;
  THandOver HandOver_;

  // Orders starting the download worker against aborting.
  std::mutex Mutex_;
  bool Aborting_ = false;
  std::string FileUrl_;
  std::atomic<bool> Cancelled_{false};

  // The run's thread: the tries made so far after the first, and the wait for the next.
  int Retries_ = 0;
  QTimer RetryTimer_;
  // Read by the workers for their texts.
  std::atomic<int> Try_{1};

  // Download worker's thread only.
  bool Counting_ = false;
  // The number of the name of the file the run holds or will make (see NumberedName).
  int NameNumber_ = 1;
  int FirstError_ = 0;

  // Written by the download worker, pulled by the front end: nothing wakes it per read.
  std::atomic<std::int64_t> Position_{0};
  // Bytes of the file kept from an earlier try or run when this try's body began.
  std::atomic<std::int64_t> Base_{0};
  std::atomic<std::int64_t> Maximum_{0};
  std::atomic<std::int64_t> DownloadSize_{0};
  std::atomic<bool> SizeKnown_{true};
  // Counted reads of the current body; 0 keeps the last body's figures on show.
  std::atomic<std::uint64_t> Reads_{0};
  // Odd while a body's figures are being set, so a reader never mixes two bodies.
  std::atomic<std::uint64_t> BodySerial_{0};
  // The tick counts seconds only from a body's start to the try's end.
  std::atomic<bool> Receiving_{false};
  // The tick's thread only.
  std::int64_t ElapsedSeconds_ = 0;

  // The unfinished file, locked from its first opening to the run's end, across the waits
  // between tries: the download worker's during a try, the run's thread's between tries.
  TPartFile Part_;

  // Declared last: destroyed first, each waiting for its thread.
  std::unique_ptr<TDownloadThr> DownloadThr_;
  std::unique_ptr<TPrepareThr> PrepareThr_;
};
