#pragma once

#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/download_queue.h"
#include "shell/queue_runner.h"
#include "shell/settings.h"
#include "transfer/download_run.h"
#include "transfer/run_outcome.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TDesktopServices;

// The one window of the program: five pages, the download-folder button and the status bar. It
// shows what its queue runner does and hands the user's commands to it. Its controls keep the
// layout's names as objectNames, by which tests and the layout find them.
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

  // Recognises a link and fills LinkBaseUrl, LinkKey and its kind; a text that is no link clears
  // the kind only, the last link's parts stay.
  bool ParseLink(const QString& text);
  bool IsAudio() const { return LinkKind_ == TLinkKind::lkAudio; }
  const std::string& LinkBaseUrl() const { return LinkBaseUrl_; }
  const std::string& LinkKey() const { return LinkKey_; }

  const TSettings& Settings() const { return Settings_; }
  // What the user chose in the window: kept in Settings().ConfigFile when it is named.
  const TUserSettings& UserSettings() const { return UserSettings_; }
  // A run is going.
  bool Busy() const { return Runner_ != nullptr && Runner_->Busy(); }
  TQueueRunner& Runner() const { return *Runner_; }
  // The last run started; null before the first.
  TDownloadRun* Run() const { return Runner_->Run(); }
  // The entry whose download the page "Pobieranie" shows, and Pause and Cancel act on; 0 when
  // none was shown yet.
  std::uint64_t ShownId() const { return ShownId_; }
  TDownloadQueue& Queue() const { return *Queue_; }

  // The window's title without the version.
  QString BaseTitle() const { return BaseTitle_; }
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
  // A link from the browser: queued and started at once when nothing runs, since the user asked
  // for it there. Answers as the single-instance guard's THandOverAnswer.
  char TakeBrowserLink(const QString& link);

  // Reads the run's latest figures (about 20 times a second while busy, and at the body's and
  // the run's end) and shows them when they moved.
  void PullProgress();
  void ShowRunProgress(const TProgressSnapshot& progress);
  void ShowTimerFigures(const TProgressSnapshot& figures);
  // The speed and the time left once the whole body is in: the time left is 0.
  void ShowWholeFileFigures();

  // Every shell "open" goes through here so tests can watch it without starting a browser.
  std::function<bool(const QUrl&)> OpenUrl;
  // Whether the program is the active application; replaceable because tests cannot change it.
  std::function<bool()> ApplicationActive;
  // The desktop's folder dialog, starting in the folder given; empty when the user chose none.
  // Replaceable because tests cannot answer a dialog of the desktop.
  std::function<QString(const QString& current)> AskFolder;

 public slots:
  // Starts the link in the field at once when nothing runs, else queues it for a free place.
  void StartDownload();
  // Pauses the download shown, or resumes it when paused (a new run of its link).
  void PauseOrResume();
  // Stops the download shown, running or paused; the user confirms first when it would throw
  // away bytes an earlier run kept.
  void CancelDownload();
  // Starts waiting links of the queue while places are free (the page "Kolejka"'s "Pobierz").
  void StartQueue();
  // Stops every download, running or paused, and empties the waiting queue ("Anuluj wszystko",
  // confirmed as CancelDownload).
  void StopAll();
  void Search();
  void OpenHomePage();
  void OpenDownloadFolder();
  // "Zmień folder...": the folder of the downloads started from now on.
  void ChangeFolder();
  // The one-second timer: the speed and the remaining time.
  void PullTimerFigures();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void FindControls();
  void ConnectControls();
  void ShowStartState();
  void LoadQueue();
  // Returns true when the key is consumed: typed spaces are dropped, Enter clicks "Pobierz".
  bool LinkFieldKeyPress(QKeyEvent* event);
  void RecogniseLinkField();
  void ShowTitle();
  void SetLinkFieldColor();
  void BringToFront();
  // The window's size for the page shown, within the screen's room, and its frame on the screen.
  void FitToPage();
  QSize RoomOnScreen() const;
  void KeepOnScreen();
  // The focus goes to the shown page's first control, unless the tab row holds it.
  void FollowShownPage();
  void FocusPage();
  // The selected row of the queue's list, -1 when none.
  int SelectedEntry() const;
  void ShowQueue();
  // The title column of a row.
  void ShowRowTitle(QTreeWidgetItem* item, const QString& link) const;
  // The state column of a row: a running entry's speed follows its state.
  QString RowState(const TDownloadQueue::TEntry& entry) const;
  // The entry selected on "Kolejka", when running or paused, is the one shown.
  void ChooseSelected();
  void ShowQueueButtons();
  // The entry is the one being downloaded, or the one paused in this session.
  bool IsCurrent(const TDownloadQueue::TEntry& entry) const;
  void RemoveSelected();
  void RetrySelected();
  // What the runner tells.
  void ShowRunStarting(const QString& link, std::uint64_t id);
  void ShowRunEnded(const TRunOutcome& outcome, const QString& text, std::uint64_t id);
  void ShowPaused();
  // The page "Pobieranie" shows the runner's active entry: its figures, and its pause state.
  void ShowChosen();
  // Each running entry's percentage on "Kolejka", and the bytes of all on the taskbar.
  void ShowEntriesProgress();
  // Each running entry's speed on "Kolejka", and their total on the status bar.
  void ShowEntriesSpeed();
  // "Jednocześnie" from the settings file, and the user's choice of it.
  void ShowAtOnce();
  void ChooseAtOnce(int index);
  // "Wstrzymaj" and "Anuluj" show while a download runs or waits paused.
  void ShowStopButtons(bool shown);
  // Asks before a cancel throws away kept bytes, what earlier runs kept; true when it may go on.
  bool DiscardConfirmed(std::int64_t kept);
  // The user's settings from the settings file into the controls, and back after a change.
  void ShowUserSettings();
  void KeepUserSettings();
  void ShowFolder();
  QString AskFolderWithDialog(const QString& current);
  void ShowSpeedLimit();
  void ChooseSpeedLimit(int index);
  void ChooseClipboardLinks(bool on);
  // A link of the service copied in another program, while the user asked for that.
  void TakeClipboardLink();
  // A link from outside into the field when idle, else into the queue.
  void TakeLink(const QString& link);
  void ShowBatchEnded(const TQueueBatch& batch);

  TSettings Settings_;
  TUserSettings UserSettings_;
  TDownloadQueue* Queue_ = nullptr;
  TQueueRunner* Runner_ = nullptr;
  TDesktopServices* Desktop_ = nullptr;

  QTabWidget* Pages = nullptr;
  QWidget* LinkPage = nullptr;
  QWidget* ProgressPage = nullptr;
  QWidget* QueuePage = nullptr;
  QLabel* FileTypeLabel = nullptr;
  QPushButton* DownloadButton = nullptr;
  QLineEdit* LinkField = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QLineEdit* MegabytesField = nullptr;
  QLineEdit* SpeedField = nullptr;
  QLineEdit* RemainingField = nullptr;
  QLineEdit* PercentField = nullptr;
  QPushButton* PauseButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QComboBox* SpeedLimitBox = nullptr;
  QComboBox* AtOnceBox = nullptr;
  QLineEdit* SearchField = nullptr;
  QPushButton* SearchButton = nullptr;
  QLabel* HomePageImage = nullptr;
  QStatusBar* StatusBar = nullptr;
  QPushButton* FolderButton = nullptr;
  QLineEdit* FolderField = nullptr;
  QPushButton* ChangeFolderButton = nullptr;
  QCheckBox* ClipboardBox = nullptr;
  QTimer* SecondTimer = nullptr;
  QTreeWidget* QueueList = nullptr;
  QPushButton* QueueStartButton = nullptr;
  QPushButton* QueueRemoveButton = nullptr;
  QPushButton* QueueRetryButton = nullptr;
  QPushButton* QueueClearButton = nullptr;
  QPushButton* QueueStopButton = nullptr;
  // The id and the revision of the entry each row of QueueList shows.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ShownRows_;
  // "W kolejce: N" after the status bar's text while links wait.
  QLabel* QueueCountLabel = nullptr;
  // The speed of all running downloads together, while more than one runs.
  QLabel* TotalSpeedLabel = nullptr;
  // Pulls the run's figures while it is busy; nothing of the run wakes the window per read.
  QTimer* ProgressTimer = nullptr;

  // Written by link recognition.
  TLinkKind LinkKind_ = TLinkKind::lkNone;
  std::string LinkBaseUrl_;
  std::string LinkKey_;
  QString BaseTitle_;
  std::optional<TProgressSnapshot> ShownProgress_;
  QString ApplicationTitle_;
  QString Caption_;
  bool Centred_ = false;
  // How far the designed layout is stretched, across and down, for the texts in the font in use.
  QSizeF Stretch_{1.0, 1.0};
  // The link field holds a link from outside that the user has not started yet.
  bool FieldFromOutside_ = false;
  // Each link copied elsewhere is taken once while the program runs.
  QSet<QString> ClipboardTaken_;
  // The entry the page "Pobieranie" shows, chosen on "Kolejka"; 0: none chosen.
  std::uint64_t ShownId_ = 0;
  // The speed text of each running entry, by id.
  QHash<std::uint64_t, QString> RowSpeeds_;
};
