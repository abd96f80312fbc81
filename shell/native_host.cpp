/*
 * Runs the program as the browser extension's native messaging host, and writes the manifests that
 * let browsers start it. RunNativeHost checks the caller a browser names, reads one
 * length-prefixed JSON message from standard input and sorts its links with CheckLinks. Links the
 * host refuses keep their fate. The rest go as one batch to the window over the single-instance
 * socket, and a detached window is started when none answers. The window answers with one byte per
 * delivered link, and those bytes replace the lfTaken fates in order before a single reply goes to
 * standard output; a fault earlier than that ends the host through Fail.
 */
#include "shell/native_host.h"

#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/outside_link.h"
#include "shell/settings_config.h"
#include "shell/single_instance.h"
#include "transfer/link_recognition.h"

namespace {

// Chromium callers start with this prefix; the manifest's allowed origin and IsOurExtension both
// add the id and a closing slash to it.
const QString ChromiumOriginPrefix = QStringLiteral("chrome-extension://");

// The standard error goes to the browser's log: a short word of what failed, never a link.
void Complain(const QString& what) {
  std::fprintf(stderr, "kovarodl: %s\n", what.toUtf8().constData());
  std::fflush(stderr);
}

// Reads exactly size bytes unless the deadline passes or the input ends first.
bool ReadExactly(int fd, char* buffer, qsizetype size, const QDeadlineTimer& deadline) {
  qsizetype done = 0;
  while (done < size) {
    pollfd input{fd, POLLIN, 0};
    const int ready = ::poll(&input, 1, static_cast<int>(deadline.remainingTime()));
    // A signal that interrupts the wait retries it; a passed deadline (ready is 0) or another
    // error gives up.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, buffer + done, static_cast<size_t>(size - done));
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes means the browser closed the pipe before the whole message arrived.
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (written < 0 && errno == EINTR) continue;
    // Because the program installs a SIGPIPE handler, a pipe the browser has closed makes write
    // fail with EPIPE, and the loop stops here instead of the process being killed.
    if (written <= 0) return false;
    done += written;
  }
  return true;
}

// At most one reply, and only an error's, before the host ends with 1.
int Fail(const QString& fault) {
  Complain(fault);
  WriteAll(STDOUT_FILENO, NativeMessage(QJsonObject{{QStringLiteral("error"), fault}}));
  return 1;
}

// lfTaken never reaches a skipped entry because NativeReply counts those links instead. The final
// return covers a window answer byte that is none of the enum's values, which the cast in
// RunNativeHost can produce.
const char* Reason(TLinkFate fate) {
  switch (fate) {
    case lfTaken:
      return "";
    case lfDuplicate:
      return "duplicate";
    case lfRefused:
      return "refused";
    case lfNotALink:
      return "not-a-link";
    case lfTooLong:
      return "too-long";
    case lfNotDelivered:
      return "not-delivered";
  }
  return "refused";
}

// A window of the same binary, in a session of its own, in the user's home, with standard streams
// away from the browser's pipes: it lives on when the browser ends the host.
bool StartWindow() {
  QProcess window;
  window.setProgram(QCoreApplication::applicationFilePath());
  window.setWorkingDirectory(QDir::homePath());
  window.setStandardInputFile(QProcess::nullDevice());
  window.setStandardOutputFile(QProcess::nullDevice());
  window.setStandardErrorFile(QProcess::nullDevice());
  return window.startDetached();
}

// Hands the links to the window, starting one when none listens; the answers that came.
QByteArray Deliver(const QStringList& links) {
  const QString server =
      TSingleInstanceGuard::ServerNameFor(QString::fromUtf8(kovaro::config::ApplicationName));
  // Each connection attempt waits at most 300 ms, so the first attempt fails quickly when no
  // window is running.
  constexpr int ConnectMs = 300;
  if (auto answers = TSingleInstanceGuard::HandOverTo(server, links, ConnectMs, true))
    return *answers;
  // An empty result makes RunNativeHost report window-unreachable.
  if (!StartWindow()) return {};
  const QDeadlineTimer deadline(WindowStartTimeoutMs);
  // Each round costs up to 300 ms of connecting plus the 100 ms sleep, repeated until the
  // ten-second deadline passes.
  while (!deadline.hasExpired()) {
    if (auto answers = TSingleInstanceGuard::HandOverTo(server, links, ConnectMs, true))
      return *answers;
    // Nothing to wait on: the window's socket does not exist yet.
    QThread::msleep(100);
  }
  return {};
}

// The fates of the links the host itself refuses; lfTaken for those the window is to judge.
std::vector<TLinkFate> CheckLinks(const QStringList& links, const std::string& serviceDomain) {
  std::vector<TLinkFate> fates;
  for (const QString& link : links) {
    // The limit counts UTF-8 bytes, so every non-ASCII letter counts two or more toward it.
    if (link.toUtf8().size() > TSingleInstanceGuard::MaxLinkSize) {
      fates.push_back(lfTooLong);
    } else if (link != OutsideLink(link) || link.isEmpty() ||
               !RecogniseLink(link.toStdString(), serviceDomain).Recognised()) {
      fates.push_back(lfNotALink);
    } else {
      fates.push_back(lfTaken);
    }
  }
  return fates;
}

bool WriteFile(const QString& path, const QByteArray& content) {
  // QSaveFile writes a temporary file and replaces the target only on commit, so a failed write
  // leaves an earlier manifest whole.
  if (!QDir().mkpath(QFileInfo(path).path())) return false;
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

QByteArray HostManifest(const QString& executable, const QString& allowedKey,
                        const QString& allowed) {
  const QJsonObject manifest{
      {QStringLiteral("name"), QString::fromLatin1(NativeHostName)},
      {QStringLiteral("description"), QStringLiteral("KovaroDL")},
      {QStringLiteral("path"), executable},
      {QStringLiteral("type"), QStringLiteral("stdio")},
      {allowedKey, QJsonArray{allowed}},
  };
  return QJsonDocument(manifest).toJson();
}

}  // namespace

// Chromium's only argument is the origin, which is returned as the caller. Firefox passes the
// manifest's absolute path and then the extension id, and the id is returned only when the path's
// file name is the host's manifest name. Anything else, such as a user's link, gives nullopt.
std::optional<QString> BrowserCaller(const QStringList& arguments) {
  if (arguments.isEmpty()) return std::nullopt;
  const QString& first = arguments.first();
  if (first.startsWith(ChromiumOriginPrefix)) return first;
  // Firefox names the manifest it read, which is named after the host.
  const QString manifestName = QString::fromLatin1(NativeHostName) + QStringLiteral(".json");
  if (arguments.size() == 2 && QDir::isAbsolutePath(first) &&
      QFileInfo(first).fileName() == manifestName)
    return arguments.at(1);
  return std::nullopt;
}

bool IsOurExtension(const QString& caller) {
  // Only an exact match counts, and Chromium's origin must include its trailing slash.
  return caller == ChromiumOriginPrefix + QLatin1String(ChromiumExtensionId) + QLatin1Char('/') ||
         caller == QLatin1String(FirefoxExtensionId);
}

TNativeRequest ReadNativeRequest(int fd, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  quint32 length = 0;
  // The four length bytes are taken in the machine's byte order, as the browser writes them. Both
  // reads share one deadline, so the whole message must arrive within timeoutMs.
  if (!ReadExactly(fd, reinterpret_cast<char*>(&length), sizeof length, deadline))
    return {{}, QStringLiteral("no-message")};
  // The check comes before the allocation, so a length of up to 4 GiB read from the pipe never
  // becomes a buffer larger than MaxNativeMessage.
  if (length > MaxNativeMessage) return {{}, QStringLiteral("message-too-long")};
  QByteArray body(static_cast<qsizetype>(length), Qt::Uninitialized);
  if (!ReadExactly(fd, body.data(), body.size(), deadline))
    return {{}, QStringLiteral("message-incomplete")};
  return ParseNativeRequest(body);
}

TNativeRequest ParseNativeRequest(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return {{}, QStringLiteral("not-json")};
  const QJsonValue links = document.object().value(QStringLiteral("links"));
  // object() of a non-object document is empty, so a JSON array or number lands here as
  // no-links-list, just as an object without a "links" array does.
  if (!document.isObject() || !links.isArray()) return {{}, QStringLiteral("no-links-list")};
  const QJsonArray list = links.toArray();
  if (list.size() > MaxNativeLinks) return {{}, QStringLiteral("too-many-links")};
  TNativeRequest request;
  for (const QJsonValue& link : list) {
    // A single non-string element fails the whole request, not just that link.
    if (!link.isString()) return {{}, QStringLiteral("link-not-a-string")};
    request.Links << link.toString();
  }
  return request;
}

QJsonObject NativeReply(const std::vector<TLinkFate>& fates) {
  int accepted = 0;
  QJsonArray skipped;
  // Example: fates {'+','n','+','='} give accepted 2 and skipped [{index 1, not-a-link}, {index 3,
  // duplicate}]. Indexes are positions in the request.
  for (std::size_t i = 0; i < fates.size(); ++i) {
    if (fates[i] == lfTaken) {
      ++accepted;
      continue;
    }
    skipped.append(QJsonObject{{QStringLiteral("index"), static_cast<int>(i)},
                               {QStringLiteral("reason"), QLatin1String(Reason(fates[i]))}});
  }
  return {{QStringLiteral("accepted"), accepted}, {QStringLiteral("skipped"), skipped}};
}

QByteArray NativeMessage(const QJsonObject& reply) {
  const QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
  // Example: {"accepted":0,"skipped":[]} is 27 bytes of compact JSON, so the message is those 4
  // length bytes and then the JSON, 31 bytes in all.
  const auto length = static_cast<quint32>(json.size());
  QByteArray message(reinterpret_cast<const char*>(&length), sizeof length);
  return message + json;
}

int RunNativeHost(int argc, char** argv, const QString& caller, const TSettings& settings) {
  QCoreApplication core(argc, argv);
  // The caller is checked before stdin is read, so an unknown caller gets nothing but an error
  // reply.
  if (!IsOurExtension(caller)) return Fail(QStringLiteral("caller-not-allowed"));
  const TNativeRequest request = ReadNativeRequest(STDIN_FILENO);
  if (!request.Fault.isEmpty()) return Fail(request.Fault);
  std::vector<TLinkFate> fates = CheckLinks(request.Links, settings.ServiceDomain);
  QStringList deliverable;
  for (std::size_t i = 0; i < fates.size(); ++i) {
    if (fates[i] == lfTaken) deliverable << request.Links.at(static_cast<qsizetype>(i));
  }
  if (!deliverable.isEmpty()) {
    const QByteArray answers = Deliver(deliverable);
    // A batch that drew no answer bytes at all counts as the window never being reached.
    if (answers.isEmpty()) return Fail(QStringLiteral("window-unreachable"));
    qsizetype next = 0;
    for (TLinkFate& fate : fates) {
      if (fate != lfTaken) continue;
      // next walks the answer bytes over the lfTaken fates only. Example: {'+','l','+'} with
      // answers "+=" becomes {'+','l','='}. If the answer is shorter than the batch, the remaining
      // links become lfNotDelivered.
      fate = next < answers.size() ? static_cast<TLinkFate>(answers.at(next)) : lfNotDelivered;
      ++next;
    }
  }
  // If the reply itself cannot be written, the host ends with 1 and sends no error reply.
  if (!WriteAll(STDOUT_FILENO, NativeMessage(NativeReply(fates)))) return 1;
  return 0;
}

QByteArray ChromiumHostManifest(const QString& executable) {
  return HostManifest(executable, QStringLiteral("allowed_origins"),
                      ChromiumOriginPrefix + QLatin1String(ChromiumExtensionId) + QLatin1Char('/'));
}

QByteArray FirefoxHostManifest(const QString& executable) {
  return HostManifest(executable, QStringLiteral("allowed_extensions"),
                      QString::fromLatin1(FirefoxExtensionId));
}

// The manifests are written in order, and the first failure stops the rest. Files written before
// it stay in place. Chromium's manifest goes into both the chromium and google-chrome folders.
std::optional<QStringList> InstallBrowserHost(const QString& executable, const QString& configHome,
                                              const QString& home, QString& failed) {
  const QString file = QString::fromLatin1(NativeHostName) + QStringLiteral(".json");
  const QList<std::pair<QString, QByteArray>> manifests{
      {configHome + QStringLiteral("/chromium/NativeMessagingHosts/") + file,
       ChromiumHostManifest(executable)},
      {configHome + QStringLiteral("/google-chrome/NativeMessagingHosts/") + file,
       ChromiumHostManifest(executable)},
      {home + QStringLiteral("/.mozilla/native-messaging-hosts/") + file,
       FirefoxHostManifest(executable)},
  };
  QStringList written;
  for (const auto& [path, content] : manifests) {
    if (!WriteFile(path, content)) {
      failed = path;
      return std::nullopt;
    }
    written << path;
  }
  return written;
}
