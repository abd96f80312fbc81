#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "http/http_send.h"
#include "transfer/file_title.h"
#include "transfer/name_reservation.h"
#include "transfer/part_file.h"
#include "transfer/progress_counter.h"
#include "transfer/run_outcome.h"
#include "transfer/run_settings.h"
#include "transfer/run_status.h"

// Where a try tells what it does. Called on the try's threads: an implementation only posts.
class TStatusSink {
 public:
  virtual ~TStatusSink() = default;
  virtual void Status(const TRunStatus& status) = 0;
  // The file's whole announced body is in the ".part".
  virtual void BodyCompleted() = 0;
};

// The unfinished file a run holds from its first opening to its end, across the waits between
// tries, with the number and the extension of the name it holds (see NumberedName), and the
// name a direct file's server gave it, which it is saved under when whole.
struct THeldPart {
  TPartFile File;
  int NameNumber = 1;
  std::string Extension = AudioExtension;
  std::string ServerName = {};
  // The chosen name, held against the other downloads of the process until the run ends.
  TNameReservation Reserved;
};

// A client set up as the run's settings say, for one try's requests.
std::unique_ptr<THTTPSend> MakeClient(const TRunSettings& settings);

// What a client's last request left behind, for telling a transport failure.
TTransportFacts TransportFactsOf(const THTTPSend& http);

// The file at url, streamed into held.File and committed under a free name when whole. The
// first request goes over http (the try's client, whose cookies the others take); a file of
// known size from a server that answers ranges arrives over up to Connections connections, each
// writing its ranges at their offsets. A stop request ends every connection at once (okAborted).
TRunOutcome FetchFile(const TRunInput& input, THeldPart& held, THTTPSend& http,
                      TProgressCounter& progress, TStatusSink& status, const std::string& url,
                      std::stop_token stop);
