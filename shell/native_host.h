#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "shell/settings.h"

// The program as the browser extension's native messaging host: one message of links in, one
// reply out, the links handed to the window through the single-instance socket.

// The host's name in the browsers' manifests.
inline constexpr char NativeHostName[] = "org.example.kovarodl";
// The extension's fixed ids: Chromium's is made from the public key in its manifest.
inline constexpr char ChromiumExtensionId[] = "acdjgpbpaemfebfmgegkogdohbbgfahj";
inline constexpr char FirefoxExtensionId[] = "kovarodl@example.org";

// A message, and so a request, is at most this long; a reply is far below it.
inline constexpr quint32 MaxNativeMessage = 1024 * 1024;
// A request holds at most this many links, which keeps every reply small.
inline constexpr int MaxNativeLinks = 1000;
// How long a browser may take to deliver the whole message.
inline constexpr int NativeReadTimeoutMs = 5000;
// How long the host waits for a window it started to listen.
inline constexpr int WindowStartTimeoutMs = 10000;

// The caller a browser names when it starts the host: Chromium passes the calling origin,
// Firefox the host manifest's path and the extension's id. nullopt when the arguments are a
// user's, not a browser's.
std::optional<QString> BrowserCaller(const QStringList& arguments);
// Whether caller is this program's extension in either browser.
bool IsOurExtension(const QString& caller);

// What the host makes of one request: the links, or the fault that ends the host.
struct TNativeRequest {
  QStringList Links;
  // Empty when the request is good; else the error reported to the browser.
  QString Fault;
};
// Reads one message (a length in the machine's order, then UTF-8 JSON) from fd, waiting at most
// timeoutMs for all of it; never reads more than MaxNativeMessage.
TNativeRequest ReadNativeRequest(int fd, int timeoutMs = NativeReadTimeoutMs);
// The request in a message's body: an object whose "links" is a list of strings.
TNativeRequest ParseNativeRequest(const QByteArray& body);

// What became of each link of a request, in its order.
enum TLinkFate : char {
  lfTaken = '+',
  lfDuplicate = '=',
  lfRefused = '!',
  lfNotALink = 'n',
  lfTooLong = 'l',
  lfNotDelivered = '?'
};
// {"accepted": N, "skipped": [{"index": i, "reason": "..."}]}.
QJsonObject NativeReply(const std::vector<TLinkFate>& fates);
// The reply as the browser reads it: its length in the machine's order, then the JSON.
QByteArray NativeMessage(const QJsonObject& reply);

// The host's whole run; 0 when a reply with the links' fates went out, 1 on any fault.
int RunNativeHost(int argc, char** argv, const QString& caller, const TSettings& settings);

// The host manifests for a program at executable: Chromium's (allowed_origins) or Firefox's
// (allowed_extensions).
QByteArray ChromiumHostManifest(const QString& executable);
QByteArray FirefoxHostManifest(const QString& executable);
// Writes the manifests for the user, under configHome (Chromium, Chrome) and home (Firefox);
// returns the files written, or nullopt with the failing path in failed.
std::optional<QStringList> InstallBrowserHost(const QString& executable, const QString& configHome,
                                              const QString& home, QString& failed);
