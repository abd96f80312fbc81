#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/settings.h"
#include "transfer/http/http_send.h"
#include "transfer/part_file.h"
#include "transfer/transfer_state.h"

class QByteArray;
class QFile;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class TDesktopServices;
class THTTPSend;
class TPrepareThr;
class TDownloadThr;

// The one window of the program: four pages, the download-folder button, the status bar, and
// every piece of state that the resolve and download workers share. Workers never touch a
// control themselves; they post their changes to the UI thread.
class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(TSettings settings = DefaultSettings(), QWidget* parent = nullptr);
  ~TMainForm() override;

  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Busy lock; UI thread only (workers post the call).
  void LockControls();
  void UnlockControls();

  // Recognises a link and fills LinkBaseUrl, LinkKey and IsAudio.
  bool ParseLink(const QString& text);
  static std::string LastUrlSegment(const std::string& text);
  static std::string ReplaceChar(const std::string& text, char from, char to);

  const TSettings& Settings() const { return Settings_; }
  // A run is going (from the press of "Pobierz" to the run's end); UI thread only.
  bool Busy() const { return Transfer.Busy; }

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
  // field when idle, kept for the end of the run when busy; the window comes to the front. An
  // empty link only brings the window to the front.
  void AcceptLink(const QString& link);
  // Puts a kept link into the link field; called when a run ends.
  void TakePendingLink();
  QString PendingLink() const { return PendingLink_; }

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
  QLabel* Image3 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Image4 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QTimer* Timer1 = nullptr;

  // State shared with the workers. The client of the current run, replaced by each resolve run.
  std::unique_ptr<THTTPSend> Http;
  // Written by link recognition on the UI thread, read by the download worker.
  std::atomic<bool> IsAudio{false};
  // The output file while it arrives; used by the download worker's thread only. It keeps
  // count of what it holds, so no in-memory copy of the body is needed.
  std::unique_ptr<TPartFile> OutFile;
  QString BaseTitle;
  std::string LinkBaseUrl;
  std::string LinkKey;
  std::string FileUrl;
  // Seconds counted by Timer1; UI thread only.
  int ElapsedSeconds = 0;
  TTransferState Transfer;

  // The download client's status hook; runs on the download worker's thread.
  void SockCallBack(TTCPBlockSocket* Sender, THookSocketReason Reason, const std::string& Value);
  // Hands one counted read to the progress page; download worker's thread.
  void ShowProgress(std::int64_t count);
  // The file's direct address from the service's file-information document; throws the XML
  // reader's error. Resolve worker's thread.
  std::string FetchFileId(const std::string& linkBaseUrl, const std::string& linkKey);
  // Aborts the transfer and joins the workers; the window is closing.
  void StopTransfers();

 public slots:
  void FormCreate();
  void DownloadBtnClick();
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

  TSettings Settings_;
  QString ApplicationTitle_;
  QString Caption_;
  bool Centred_ = false;
  QString PendingLink_;
  TDesktopServices* Desktop_ = nullptr;
};

// The one main window, for the workers; set by the main block.
extern TMainForm* MainForm;
// The latest resolve worker; DownloadBtnClick destroys it before starting the next run.
extern TPrepareThr* PrepareThread;
// The latest download worker.
extern TDownloadThr* DownloadThread;

// The current directory followed by "/Pobrane Pliki", taken anew at every use.
QString DownloadFolder();
