#pragma once

#include <stop_token>
#include <string>

#include "transfer/file_title.h"
#include "transfer/part_file.h"
#include "transfer/progress_counter.h"
#include "transfer/run_outcome.h"
#include "transfer/run_settings.h"
#include "transfer/run_status.h"

// Where a try tells what it does. Called on the try's thread: an implementation only posts.
class TStatusSink {
 public:
  virtual ~TStatusSink() = default;
  virtual void Status(const TRunStatus& status) = 0;
  // The file's whole announced body is in the ".part".
  virtual void BodyCompleted() = 0;
};

// The unfinished file a run holds from its first opening to its end, across the waits between
// tries, with the number and the extension of the name it holds (see NumberedName).
struct THeldPart {
  TPartFile File;
  int NameNumber = 1;
  std::string Extension = AudioExtension;
};

// One try of a run: the link's page, the file-information document, then the file, streamed
// into held.File and committed under a free name when whole. The try is the file's only user
// while it runs; a stop request aborts its connection at once and it ends as okAborted. It
// throws nothing: every end is the outcome.
TRunOutcome RunTry(const TRunInput& input, THeldPart& held, TProgressCounter& progress,
                   TStatusSink& status, std::stop_token stop);
