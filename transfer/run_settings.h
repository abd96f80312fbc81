#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/proxy.h"
#include "http/tls.h"
#include "transfer/link_recognition.h"
#include "transfer/rate_limit.h"

// What a download run takes from the program's settings.
struct TRunSettings {
  // The service's domain, as the file-information address names it.
  std::string ServiceDomain;
  // The service answers browsers only, so every request introduces itself as one.
  std::string UserAgent = "Opera/9.80 (Windows NT 6.1; U; pl) Presto/2.7.62 Version/11.01";
  // Bounds each wait for the network, in milliseconds.
  int TimeoutMs = 5555;
  // A try whose servers send fewer than MinimumRateBytes in any MinimumRateWindowMs, over all
  // its requests, ends as timed out: a trickle never holds a try forever.
  int MinimumRateWindowMs = 60000;
  std::int64_t MinimumRateBytes = 1024;
  // A run that failed for a reason that may pass is tried again after each of these waits.
  std::vector<int> RetryDelaysMs = {1000, 2000, 4000};
  // After the waits above, the last one is repeated until the run is stopped.
  bool RetryForever = false;
  // A file of known size from a server that answers ranges is fetched over this many
  // connections at most (1 to 16).
  int Connections = 4;
  // The file's bytes a second over all its connections; 0: no limit.
  std::int64_t RateLimit = 0;
  // A limit shared with other runs, whose rate may change while they go; it takes the place of
  // RateLimit. Null: the run's file has a limit of its own at RateLimit.
  std::shared_ptr<TRateLimit> SharedLimit;
  // A file whose final name is taken is not downloaded: the run ends as okAlreadyThere.
  bool NoClobber = false;
  // A file whose final name holds as many bytes as the server's file has is taken for whole: the
  // run ends as okAlreadyComplete. Any other file there stays, and the download takes a free
  // name.
  bool Continue = false;
  // Gets the head of every request as sent and of every answer as read, with the values of
  // Cookie, Authorization and Proxy-Authorization masked; called on the try's threads. Null:
  // none.
  std::function<void(const std::string&)> Trace;
  // Whom https:// servers must show a certificate from.
  TTlsTrust Trust;
  // The proxies the user set (see ProxiesFromEnvironment).
  TProxySettings Proxies;
};

// Everything a run needs, taken when it starts: the front end reads no control later.
struct TRunInput {
  std::string LinkText;
  // The link's page on the service's host, which the run asks first; a direct link's file.
  std::string PageUrl;
  std::string LinkBaseUrl;
  std::string LinkKey;
  TLinkKind Kind = TLinkKind::lkNone;
  std::string DownloadFolder;
  TRunSettings Settings;
  // Empty: the file is saved in DownloadFolder under its title; a path ending in "/": in that
  // folder under its title. "-", a device, a FIFO or a socket: the file's bytes are written into
  // it, over one connection, without resuming. Else the path the file is saved under (relative
  // to the current directory; symbolic links followed), replacing the file there once whole.
  std::string OutputPath = {};
};
