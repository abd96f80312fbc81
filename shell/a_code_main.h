#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/settings.h"
#include "transfer/download_run.h"
#include "transfer/run_outcome.h"

class QByteArray;
class QFile;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TDesktopServices;
class TDownloadQueue;

// The one window of the program: five pages, the download-folder button and the status bar. It
// drives one download run at a time, the links of its queue one after another, and shows what
// the run tells through its signals.
class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(TSettings settings = DefaultSettings(), QWidget* parent = nullptr);
  ~TMainForm() override;

  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Busy lock.
  void LockControls();
  void UnlockControls();

  // Recognises a link and fills LinkBaseUrl, LinkKey and IsAudio.
  bool ParseLink(const QString& text);

  const TSettings& Settings() const { return Settings_; }
  // A run is going (from the press of "Pobierz" to the run's end).
  bool Busy() const { return Busy_; }
  // The current or last run; null before the first.
  TDownloadRun* Run() const { return Run_.get(); }

  // Linux taskbars show the window title, so the application title is carried by the window
  // title while the program is not active and differs from BaseTitle; otherwise the caption.
  QString ApplicationTitle() const { return ApplicationTitle_; }
  void SetApplicationTitle(const QString& title);
  QString Caption() const { return Caption_; }
  void SetCaption(const QString& caption);

  // Progress on the taskbar or dock while a run has figures; UI thread.
  void ShowProgressOutside(std::int64_t position, std::int64_t maximum);
  // The run's end outside the window: the taskbar progress goes, and while the program is not
  // active a notification tells the file's name and success, or the reason of the failure. An
  // empty status text (the window is closing) notifies nothing. UI thread.
  void ShowEndOutside(const QString& fileName, const QString& statusText, bool success);
  // The name under which the link in the field is saved; during a run, the run's file.
  QString RunFileName() const;

  // A link from outside (a start with a link, or a later start handing it over): into the link
  // field when idle; into the queue when busy or while the field holds an earlier link from
  // outside that was not started yet. The window comes to the front. An empty link only brings
  // the window to the front.
  void AcceptLink(const QString& link);

  TDownloadQueue& Queue() const { return *Queue_; }
  // Starts the next waiting link of the queue when idle (the page "Kolejka"'s "Pobierz").
  void StartQueue();
  // Stops the current download and empties the waiting queue.
  void StopAll();

  // Every shell "open" goes through here so tests can watch it without starting a browser.
  std::function<bool(const QUrl&)> OpenUrl;
  // Whether the program is the active application; replaceable because tests cannot change it.
  std::function<bool()> ApplicationActive;

  // Controls, named as in the window layout.
  QTabWidget* PageControl1 = nullptr;
  QWidget* KovaroDL = nullptr;
  QWidget* Pobieranie = nullptr;
  QWidget* Wyszukiwarka = nullptr;
  QWidget* Info = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* FileTypeLabel = nullptr;
  QPushButton* DownloadBtn = nullptr;
  QLineEdit* KovaroUrlEdit = nullptr;
  QLabel* Image2 = nullptr;
  QProgressBar* DownloadPB = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLineEdit* Edit6 = nullptr;
  QLineEdit* Edit4 = nullptr;
  // Stops the run; shown on the page "Pobieranie" while a run is going.
  QPushButton* CancelBtn = nullptr;
  QLabel* Image3 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Image4 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QTimer* Timer1 = nullptr;
  // The page "Kolejka": the queue's links, and what can be done with them.
  QWidget* Kolejka = nullptr;
  QTreeWidget* QueueList = nullptr;
  QPushButton* QueueStartBtn = nullptr;
  QPushButton* QueueRemoveBtn = nullptr;
  QPushButton* QueueRetryBtn = nullptr;
  QPushButton* QueueClearBtn = nullptr;
  QPushButton* QueueStopBtn = nullptr;
  // "W kolejce: N" after the status bar's text while links wait.
  QLabel* QueueCountLabel = nullptr;

  // Written by link recognition, taken by the next run.
  bool IsAudio = false;
  QString BaseTitle;
  std::string LinkBaseUrl;
  std::string LinkKey;

  // Reads the run's latest figures (about 20 times a second while busy, and at the body's and
  // the run's end) and shows them when they moved.
  void PullProgress();
  // What the run tells, shown in the controls.
  void ShowRunProgress(const TProgressSnapshot& progress);
  void ShowTimerFigures(const TProgressSnapshot& figures);
  void RunFinished(const TRunOutcome& outcome, const QString& text);

 public slots:
  void FormCreate();
  void DownloadBtnClick();
  void CancelBtnClick();
  void KovaroUrlEditChange();
  void Button1Click();
  void Image4Click();
  void Timer1Timer();
  void BitBtn1Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Returns true when the key is consumed: typed spaces are dropped, Enter clicks DownloadBtn.
  bool KovaroUrlEditKeyPress(QKeyEvent* event);
  void CreateControls();
  void ShowTitle();
  void SetLinkFieldColor();
  void BringToFront();
  void CreateQueuePage();
  // Starts the queue's entry; fromField: the user's "Pobierz" on the first page.
  void StartEntry(int index, bool fromField);
  void ShowQueue();
  void FitToPage();
  // The selected row of the queue's list, -1 when none.
  int SelectedEntry() const;
  void RemoveSelected();
  void RetrySelected();

  TSettings Settings_;
  std::unique_ptr<TDownloadRun> Run_;
  bool Busy_ = false;
  // Pulls the run's figures while it is busy; nothing of the run wakes the window per read.
  QTimer* ProgressTimer_ = nullptr;
  std::optional<TProgressSnapshot> ShownProgress_;
  QString ApplicationTitle_;
  QString Caption_;
  bool Centred_ = false;
  TDesktopServices* Desktop_ = nullptr;
  TDownloadQueue* Queue_ = nullptr;
  // The link field holds a link from outside that the user has not started yet.
  bool FieldFromOutside_ = false;
  // A second control asked to stop the whole queue.
  bool StopAll_ = false;
  // The queue's next link starts on the next turn of the event loop.
  bool ContinuePending_ = false;
  // Downloads of the queue since it last ran empty.
  int BatchDone_ = 0;
  int BatchFailed_ = 0;
  int BatchRan_ = 0;
};
