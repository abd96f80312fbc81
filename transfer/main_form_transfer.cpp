// The transfer half of the main window: starting a run, the client's status hook, the progress
// read-outs, the one-second timer, and stopping the workers when the window closes.
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QTabWidget>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "shell/a_code_main.h"
#include "transfer/download_thr.h"
#include "transfer/http/http_send.h"
#include "transfer/part_file.h"
#include "transfer/prepare_thr.h"
#include "transfer/response_head.h"
#include "transfer/transfer_stats.h"

using namespace kovaro;

namespace {

std::string DecimalSeparator() { return QLocale::system().decimalPoint().toStdString(); }

// A read-out longer than its field shows its leading digits, not its unit; the tip shows it whole.
void ShowReadOut(QLineEdit* edit, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  edit->setText(shown);
  edit->setCursorPosition(0);
  edit->setToolTip(shown);
}

}  // namespace

void TMainForm::DownloadBtnClick() {
  // A second press cannot start a second run: the window locks itself before the worker starts.
  if (Transfer.Busy) return;
  delete PrepareThread;
  PrepareThread = nullptr;
  delete DownloadThread;
  DownloadThread = nullptr;
  Transfer.Busy = true;
  LockControls();
  ElapsedSeconds = 0;
  Transfer.Position = 0;
  TRunInput input{KovaroUrlEdit->text().toStdString(), LinkBaseUrl, LinkKey, IsAudio};
  PrepareThread = new TPrepareThr(this, std::move(input));
  PrepareThread->start();
  PageControl1->setCurrentWidget(Pobieranie);
}

void TMainForm::StopTransfers() {
  {
    std::lock_guard lock(Transfer.ClientMutex);
    Transfer.Closing = true;
    if (Http) Http->Abort();
  }
  // The resolve worker first: once it has ended, no download worker can appear.
  delete PrepareThread;
  PrepareThread = nullptr;
  delete DownloadThread;
  DownloadThread = nullptr;
}

void TMainForm::SockCallBack(TTCPBlockSocket* /*Sender*/, THookSocketReason Reason,
                             const std::string& Value) {
  THTTPSend* http = Http.get();
  if (http == nullptr) return;
  TRequestState& request = Transfer.Request;
  if (Reason == HR_Error && request.FirstError == 0) request.FirstError = std::atoi(Value.c_str());
  const std::int64_t size = http->DownloadSize();
  Transfer.DownloadSize = size;
  if (size <= 0) return;
  if (!request.HeadRead) {
    request.HeadRead = true;
    request.Code = StatusCodeOf(http->Headers());
    request.Chunked = IsChunked(http->Headers());
  }
  // Only a successful body of announced length is shown and mirrored here: a redirection
  // page never reaches the file, and a chunk's size is not the file's.
  if (!IsSuccessCode(request.Code) || request.Chunked) return;
  Transfer.Maximum = size;

  const TMemoryStream& document = http->Document();
  const auto mirror = [&] {
    if (!OutFile || !OutFile->IsOpen() || Transfer.FileError != 0) return;
    if (const int error =
            OutFile->WriteUpTo(document.Data(), static_cast<std::int64_t>(document.Size()))) {
      Transfer.FileError = error;
      http->Abort();
    }
  };
  if (Reason == HR_ReadCount) {
    ShowProgress(std::strtoll(Value.c_str(), nullptr, 10));
    mirror();
  }
  if (static_cast<std::int64_t>(document.Size()) == size && OutFile && OutFile->IsOpen()) {
    mirror();
    if (Transfer.FileError == 0) {
      if (const int error = OutFile->Close()) Transfer.FileError = error;
    }
    Transfer.BodyCompletedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    Transfer.HandOver.Post([this] { SetApplicationTitle(BaseTitle); });
  }
}

void TMainForm::ShowProgress(std::int64_t count) {
  const std::int64_t maximum = Transfer.Maximum;
  const std::int64_t position = AddToPosition(Transfer.Position, count, maximum);
  Transfer.Position = position;
  if (!Transfer.Feed.Publish({position, maximum})) return;
  Transfer.HandOver.Post([this] {
    const TProgressFeed::TFigures figures = Transfer.Feed.Take();
    // The bar counts in int: a size beyond its range is shown to scale.
    if (figures.Maximum <= INT_MAX) {
      DownloadPB->setRange(0, static_cast<int>(figures.Maximum));
      DownloadPB->setValue(static_cast<int>(figures.Position));
    } else {
      DownloadPB->setRange(0, INT_MAX);
      DownloadPB->setValue(
          static_cast<int>(static_cast<long double>(figures.Position) / figures.Maximum * INT_MAX));
    }
    const TProgressTexts texts =
        ProgressTexts(figures.Position, figures.Maximum, DecimalSeparator());
    ShowReadOut(Edit2, texts.Megabytes);
    ShowReadOut(Edit4, texts.Percent);
    ShowProgressOutside(figures.Position, figures.Maximum);
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
      SetApplicationTitle(BaseTitle);
    } else {
      SetApplicationTitle(QStringLiteral("%1% - %2")
                              .arg(TitlePercent(figures.Position, figures.Maximum))
                              .arg(BaseTitle));
    }
  });
}

void TMainForm::Timer1Timer() {
  const std::int64_t position = Transfer.Position;
  if (position <= 0) return;
  ++ElapsedSeconds;
  const TTimerTexts texts =
      TimerTexts(position, Transfer.DownloadSize, ElapsedSeconds, DecimalSeparator());
  ShowReadOut(Edit3, texts.Speed);
  ShowReadOut(Edit6, texts.Remaining);
}
