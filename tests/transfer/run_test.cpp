// A download run against the service simulator, without any widget: downloads, resumes and
// cancels, and the figures it leaves for a front end's last look.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/loopback_server.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/byte_ranges.h"
#include "transfer/download_run.h"
#include "transfer/file_names.h"
#include "transfer/link_recognition.h"
#include "transfer/status_texts.h"

namespace {

namespace fs = std::filesystem;
using enum TOutcomeKind;

constexpr int RunTimeoutMs = 30000;
const std::string NoValue(kovaro::NoValueText);

std::string FileContent(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "<missing>";
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Generated(const std::string& key, std::size_t size) {
  std::string content(size, '\0');
  kovaro::sim::FillContent(key, 0, content.data(), size);
  return content;
}

// The ranges the identity beside the part records; empty when it records none.
TByteRanges RecordedRanges(const fs::path& info) {
  std::istringstream lines(FileContent(info));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ranges=", 0) == 0)
      return TByteRanges::Parse(line.substr(7)).value_or(TByteRanges{});
  }
  return {};
}

// The first byte of "bytes=N-" or "bytes=N-M"; -1 for no range.
std::int64_t RangeStart(const std::string& header) {
  if (header.rfind("bytes=", 0) != 0) return -1;
  return std::stoll(header.substr(6));
}

// What a run told, in order, and how its figures stood when it ended.
struct TRunRecord {
  std::optional<TRunOutcome> End;
  std::vector<std::string> Texts;
  TProgressSnapshot Last;
  kovaro::TProgressTexts LastTexts;
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WorkDir.isValid()); }

  fs::path Folder() const { return fs::path(WorkDir.path().toStdString()) / "Pobrane Pliki"; }

  TRunInput InputFor(const kovaro::sim::TServiceSim& sim, const std::string& key,
                     std::vector<int> retryDelaysMs = {}) const {
    const std::string link =
        "http://127.0.0.1:" + std::to_string(sim.Port()) + "/audio/" + key + "/t";
    return InputForLink(sim, link, TLinkKind::lkAudio, std::move(retryDelaysMs));
  }

  TRunInput InputForLink(const kovaro::sim::TServiceSim& sim, const std::string& link,
                         TLinkKind kind, std::vector<int> retryDelaysMs = {}) const {
    const std::string domain = "0.0.1:" + std::to_string(sim.Port());
    const TLinkParts parts = RecogniseLink(link, domain);
    EXPECT_EQ(parts.Kind, kind) << link;
    TRunInput input{
        link, parts.PageUrl, parts.LinkBaseUrl, parts.LinkKey, parts.Kind, Folder().string(), {}};
    input.Settings.ServiceDomain = domain;
    input.Settings.TimeoutMs = 5000;
    input.Settings.RetryDelaysMs = std::move(retryDelaysMs);
    return input;
  }

  // Starts the run and waits, with a deadline, for its Finished; during() sees every status.
  static TRunRecord RunToEnd(TDownloadRun& run,
                             const std::function<void(const TRunStatus&)>& during = {}) {
    TRunRecord record;
    QObject::connect(&run, &TDownloadRun::StatusChanged, [&](const TRunStatus& status) {
      record.Texts.push_back(StatusText(status).toStdString());
      if (during) during(status);
    });
    QObject::connect(&run, &TDownloadRun::Finished, [&](const TRunOutcome& end) {
      record.End = end;
      record.Last = run.Snapshot();
      record.LastTexts = ProgressTextsOf(record.Last);
    });
    run.Start();
    const QDeadlineTimer deadline(RunTimeoutMs);
    while (!record.End && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_TRUE(record.End.has_value()) << "the run did not end";
    return record;
  }

  QTemporaryDir WorkDir;
};

// The last figures of every finished download are the whole file: 100 % when its length was
// announced, no percentage for a chunked body, also when the first body bytes came in the same
// read as the headers.
TEST_F(RunTest, DownloadEndsOnTheWholeFile) {
  kovaro::sim::TServiceSim sim;
  sim.AddGenerated("song", 300000);
  sim.AddGenerated("block", 65536);
  sim.AddGenerated("chunked-a", 250000);
  sim.AddGenerated("early", 100000);
  ASSERT_NE(sim.Start(0), 0);
  // Headers and the first 1000 body bytes leave in one send.
  const std::string early = Generated("early", 100000);
  TLoopbackServer source(
      TScriptedReply()
          .Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + early.substr(0, 1000))
          .Pause(20)
          .Send(early.substr(1000)));
  ASSERT_TRUE(sim.SetFileAddress("early", source.Url("/early.mp3")));

  struct Case {
    const char* key;
    std::size_t size;
    const char* megabytes;
    std::string percent;
  };
  const Case cases[] = {
      {"song", 300000, "0,293 MB z 0,293 MB", "100 %"},
      {"block", 65536, "0,064 MB z 0,064 MB", "100 %"},
      {"chunked-a", 250000, "0,2441 MB", NoValue},
      {"early", 100000, "0,0977 MB z 0,0977 MB", "100 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TDownloadRun run(InputFor(sim, c.key));
    const TRunRecord record = RunToEnd(run);
    ASSERT_EQ(record.End, TRunOutcome{okSuccess});
    EXPECT_EQ(FileContent(Folder() / "t.mp3"), Generated(c.key, c.size));
    EXPECT_EQ(record.Last.Position, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(record.Last.TryBytes, static_cast<std::int64_t>(c.size));
    EXPECT_FALSE(record.Last.Receiving);
    EXPECT_EQ(record.LastTexts.Megabytes, c.megabytes);
    EXPECT_EQ(record.LastTexts.Percent, c.percent);
    const kovaro::TTimerTexts timed = TimerTextsOf(record.Last);
    EXPECT_EQ(timed.Remaining, c.percent == NoValue ? NoValue : "0 s");
    const std::vector<std::string> expected = {
        status_text::StatusString(status_text::Starting),
        status_text::StatusText(status_text::Downloading).arg("t.mp3").toStdString()};
    EXPECT_EQ(record.Texts, expected);
    fs::remove(Folder() / "t.mp3");
  }
}

// A run cut off keeps every byte that arrived in its ".part", recorded beside it (also less than
// a block, also not a whole number of blocks); the next run asks only for the missing bytes and
// counts the kept ones as arrived.
TEST_F(RunTest, ResumeAsksOnlyForTheMissingBytes) {
  constexpr std::size_t size = 1000000;
  for (const std::size_t cut : {std::size_t{100000}, std::size_t{40000}, size / 2}) {
    SCOPED_TRACE(cut);
    kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{16384, 1, cut});
    sim.AddGenerated("cutonce-r", size);
    ASSERT_NE(sim.Start(0), 0);
    {
      TDownloadRun run(InputFor(sim, "cutonce-r"));
      EXPECT_EQ(RunToEnd(run).End, TRunOutcome{okCutShort});
    }
    const auto kept = static_cast<std::int64_t>(cut);
    ASSERT_EQ(RecordedRanges(Folder() / ".t.mp3.part.info").Text(),
              TByteRanges({{0, kept}}).Text());

    TDownloadRun run(InputFor(sim, "cutonce-r"));
    const TRunRecord record = RunToEnd(run);
    ASSERT_EQ(record.End, TRunOutcome{okSuccess});
    EXPECT_EQ(FileContent(Folder() / "t.mp3"), Generated("cutonce-r", size));
    EXPECT_FALSE(fs::exists(Folder() / "t.mp3.part"));
    const auto ranges = sim.FileRangeHeaders("cutonce-r");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(sim.BodyBytesSent("cutonce-r"), size);
    EXPECT_EQ(record.Last.Position, static_cast<std::int64_t>(size));
    EXPECT_EQ(record.Last.TryBytes, static_cast<std::int64_t>(size) - kept);
    EXPECT_EQ(record.LastTexts.Percent, "100 %");
    EXPECT_NE(std::find(record.Texts.begin(), record.Texts.end(),
                        status_text::StatusText(status_text::Resuming).arg("t.mp3").toStdString()),
              record.Texts.end());
    fs::remove(Folder() / "t.mp3");
  }
}

// A film keeps the extension of its file address, through its ".part", its resume and the name
// the run tells; an address with nothing better known gives ".mp3".
TEST_F(RunTest, FilmIsSavedUnderItsAddressExtension) {
  constexpr std::size_t size = 400000;
  kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{16384, 1, size / 2});
  sim.AddGenerated("cutonce-film.MP4", size);
  sim.AddGenerated("clip.php", 1000);
  ASSERT_NE(sim.Start(0), 0);
  {
    TDownloadRun run(InputFor(sim, "cutonce-film.MP4"));
    EXPECT_EQ(RunToEnd(run).End, TRunOutcome{okCutShort});
    EXPECT_TRUE(fs::exists(Folder() / "t.mp4.part"));
  }
  TDownloadRun run(InputFor(sim, "cutonce-film.MP4"));
  const TRunRecord record = RunToEnd(run);
  ASSERT_EQ(record.End, TRunOutcome{okSuccess});
  EXPECT_EQ(FileContent(Folder() / "t.mp4"), Generated("cutonce-film.MP4", size));
  EXPECT_EQ(run.FileName(), "t.mp4");
  EXPECT_EQ(sim.FileRangeHeaders("cutonce-film.MP4").size(), 2u);
  EXPECT_EQ(record.Texts.back(),
            status_text::StatusText(status_text::Resuming).arg("t.mp4").toStdString());

  TDownloadRun other(InputFor(sim, "clip.php"));
  ASSERT_EQ(RunToEnd(other).End, TRunOutcome{okSuccess});
  EXPECT_EQ(FileContent(Folder() / "t.mp3"), Generated("clip.php", 1000));
}

// Cancel stops the transfer while the body arrives, and the wait for the next try at once; the
// unfinished file goes either way.
TEST_F(RunTest, CancelEndsTheRunAndRemovesItsPart) {
  kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{16384, 15});
  sim.AddGenerated("slow-c", 50000000);
  sim.AddGenerated("cut-c", 300000);
  ASSERT_NE(sim.Start(0), 0);
  {
    TDownloadRun run(InputFor(sim, "slow-c"));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (run.Snapshot().TryBytes > 0) run.Cancel();
    });
    watch.start(5);
    const TRunRecord record = RunToEnd(run);
    EXPECT_EQ(record.End, TRunOutcome{okCancelled});
    EXPECT_LT(record.Last.Position, 50000000);
    EXPECT_FALSE(fs::exists(Folder() / "t.mp3.part"));
  }
  TDownloadRun run(InputFor(sim, "cut-c", {60000}));
  const TRunRecord record = RunToEnd(run, [&run](const TRunStatus& status) {
    if (status.Stage == TRunStatus::rsRetryWait) run.Cancel();
  });
  EXPECT_EQ(record.End, TRunOutcome{okCancelled});
  ASSERT_GE(record.Texts.size(), 3u);
  EXPECT_EQ(record.Texts.back(),
            OutcomeText({okCutShort}) + status_text::StatusText(status_text::RetryIn)
                                            .arg(1)
                                            .arg(1)
                                            .arg(QStringLiteral("60"))
                                            .toStdString());
  EXPECT_FALSE(fs::exists(Folder() / "t.mp3.part"));
  EXPECT_EQ(sim.FileRangeHeaders("cut-c").size(), 1u);
}

// A file served in ranges arrives over several connections, each asking for its own range, and
// is the file byte for byte, no byte sent much more than once; a server that refuses a second
// connection still gives the whole file over one (a refusal of the last connection left is
// tried again, as any 503).
TEST_F(RunTest, SeveralConnectionsFetchOneFile) {
  constexpr std::size_t size = std::size_t{12} << 20;
  kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{65536, 2});
  sim.AddGenerated("slow-many", size);
  sim.AddGenerated("oneconn-single", size);
  ASSERT_NE(sim.Start(0), 0);
  for (const char* key : {"slow-many", "oneconn-single"}) {
    SCOPED_TRACE(key);
    TDownloadRun run(InputFor(sim, key, {200, 200}));
    const TRunRecord record = RunToEnd(run);
    ASSERT_EQ(record.End, TRunOutcome{okSuccess});
    EXPECT_EQ(FileContent(Folder() / "t.mp3"), Generated(key, size));
    EXPECT_EQ(record.Last.Position, static_cast<std::int64_t>(size));
    // Every connection of the first asks for its range; a refused one may end the asking before
    // all are open, so the single-connection server sees at least one more.
    const std::vector<std::string> ranges = sim.FileRangeHeaders(key);
    EXPECT_GE(ranges.size(), std::string_view(key) == "slow-many" ? 4u : 2u);
    // A connection closed at the end of its range leaves little in flight.
    EXPECT_LE(sim.BodyBytesSent(key), size + (std::size_t{4} << 20));
    fs::remove(Folder() / "t.mp3");
  }
}

// A server that advertises ranges but answers them with the whole file serves no ranges: the
// file goes on over one connection in the same try, and a kept part keeps its recorded ranges
// when the whole answer is of the same file (its bytes are not written again).
TEST_F(RunTest, RangesAnsweredWholeStillBringTheFile) {
  constexpr std::int64_t size = std::int64_t{12} << 20;
  const TByteRanges kept{{0, 1 << 20}, {size / 2, size / 2 + (1 << 20)}};
  for (const char* key : {"wholeranges-a", "wholeifrange-a", "wholesecond-a"}) {
    for (const bool resumed : {false, true}) {
      SCOPED_TRACE(std::string(key) + (resumed ? ", resumed" : ", fresh"));
      kovaro::sim::TServiceSim sim;
      sim.AddGenerated(key, static_cast<std::uint64_t>(size));
      ASSERT_NE(sim.Start(0), 0);
      std::string expected = Generated(key, static_cast<std::size_t>(size));
      if (resumed) {
        // Bytes the server would not send: only a part kept as recorded holds them.
        fs::create_directories(Folder());
        std::string part(static_cast<std::size_t>(size), '\0');
        for (const TByteRange& range : kept.Items()) {
          std::fill(part.begin() + range.Begin, part.begin() + range.End, 'k');
          std::fill(expected.begin() + range.Begin, expected.begin() + range.End, 'k');
        }
        std::ofstream(Folder() / "t.mp3.part", std::ios::binary) << part;
        std::ofstream(Folder() / ".t.mp3.part.info", std::ios::binary)
            << "KovaroDL part 2\nkey=" << key << "\nsize=" << size
            << "\nvalidator=" << sim.Validator(key) << "\nranges=" << kept.Text() << "\n";
      }
      TDownloadRun run(InputFor(sim, key));
      const TRunRecord record = RunToEnd(run);
      ASSERT_EQ(record.End, TRunOutcome{okSuccess});
      EXPECT_TRUE(FileContent(Folder() / "t.mp3") == expected) << "the file differs";
      EXPECT_EQ(record.Last.Position, size);
      EXPECT_EQ(record.Last.Earlier, resumed ? kept.Total() : 0);
      fs::remove_all(Folder());
    }
  }
}

// A first connection cut short gives back exactly the bytes it did not write, before or after
// its first block: a resumed file never asks again for what was kept, and the bytes sent stay
// within what was missing plus what was in flight (an unpaced server fills the socket buffers of
// a request closed where a split cut its range).
TEST_F(RunTest, CutFirstConnectionGivesBackOnlyWhatItDidNotWrite) {
  constexpr std::int64_t size = std::int64_t{12} << 20;
  const TByteRanges kept{{0, size / 2}};
  const std::string key = "cutonce-a";
  for (const bool resumed : {false, true}) {
    for (const std::uint64_t cutAfter : {std::uint64_t{1000}, std::uint64_t{300000}}) {
      for (const int connections : {1, 4}) {
        SCOPED_TRACE(std::string(resumed ? "resumed" : "fresh") + ", cut after " +
                     std::to_string(cutAfter) + ", " + std::to_string(connections));
        kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{16384, 20, cutAfter});
        sim.AddGenerated(key, static_cast<std::uint64_t>(size));
        ASSERT_NE(sim.Start(0), 0);
        const std::string content = Generated(key, static_cast<std::size_t>(size));
        if (resumed) {
          fs::create_directories(Folder());
          std::ofstream(Folder() / "t.mp3.part", std::ios::binary)
              << content.substr(0, static_cast<std::size_t>(size / 2));
          std::ofstream(Folder() / ".t.mp3.part.info", std::ios::binary)
              << "KovaroDL part 2\nkey=" << key << "\nsize=" << size
              << "\nvalidator=" << sim.Validator(key) << "\nranges=" << kept.Text() << "\n";
        }
        TRunInput input = InputFor(sim, key, {100});
        input.Settings.Connections = connections;
        TDownloadRun run(input);
        const TRunRecord record = RunToEnd(run);
        ASSERT_EQ(record.End, TRunOutcome{okSuccess});
        EXPECT_TRUE(FileContent(Folder() / "t.mp3") == content) << "the file differs";
        EXPECT_EQ(record.Last.Position, size);
        const std::int64_t missing = size - (resumed ? kept.Total() : 0);
        EXPECT_LE(sim.BodyBytesSent(key), static_cast<std::uint64_t>(missing + (8 << 20)));
        for (const std::string& header : sim.FileRangeHeaders(key)) {
          if (resumed) {
            EXPECT_GE(RangeStart(header), size / 2) << header << " asks for kept bytes";
          }
        }
        fs::remove_all(Folder());
      }
    }
  }
}

// Under a speed limit only as many connections are opened as the limit can feed: one when the
// first already reaches it, more when the server holds each connection below it.
TEST_F(RunTest, ALimitOpensOnlyTheConnectionsItCanFeed) {
  constexpr std::size_t size = std::size_t{9} << 20;
  kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{16384, 20});
  sim.AddGenerated("limited", size);
  sim.AddGenerated("slow-limited", size);
  ASSERT_NE(sim.Start(0), 0);
  struct Case {
    const char* key;
    bool several;
  };
  for (const Case& c : {Case{"limited", false}, Case{"slow-limited", true}}) {
    SCOPED_TRACE(c.key);
    TRunInput input = InputFor(sim, c.key);
    input.Settings.RateLimit = std::int64_t{2} << 20;
    TDownloadRun run(input);
    ASSERT_EQ(RunToEnd(run).End, TRunOutcome{okSuccess});
    EXPECT_EQ(FileContent(Folder() / "t.mp3"), Generated(c.key, size));
    const std::size_t requests = sim.FileRangeHeaders(c.key).size();
    if (c.several) {
      EXPECT_GE(requests, 2u);
    } else {
      EXPECT_EQ(requests, 1u);
    }
    fs::remove(Folder() / "t.mp3");
  }
}

// Connections stopped half way keep the ranges that reached the disk, recorded beside the part;
// the next run asks only for what is missing, each gap first from the end the identity
// recorded. A file that changed on the server meanwhile arrives new, never spliced.
TEST_F(RunTest, InterruptedConnectionsResumeFromTheRecordedEnds) {
  constexpr std::int64_t size = std::int64_t{12} << 20;
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "same");
    kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{65536, 5});
    sim.AddGenerated("slow-resume", size);
    ASSERT_NE(sim.Start(0), 0);
    {
      TDownloadRun run(InputFor(sim, "slow-resume"));
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (run.Snapshot().Position > size / 3) run.Abort();
      });
      watch.start(5);
      EXPECT_EQ(RunToEnd(run).End, TRunOutcome{okAborted});
    }
    const TByteRanges recorded = RecordedRanges(Folder() / ".t.mp3.part.info");
    const std::vector<TByteRange> gaps = recorded.Gaps(0, size);
    ASSERT_GT(recorded.Total(), 0);
    ASSERT_FALSE(gaps.empty());
    if (changed) {
      ASSERT_TRUE(sim.ChangeFile("slow-resume"));
    }
    const std::size_t asked = sim.FileRangeHeaders("slow-resume").size();
    const std::uint64_t sent = sim.BodyBytesSent("slow-resume");

    TDownloadRun run(InputFor(sim, "slow-resume"));
    const TRunRecord record = RunToEnd(run);
    ASSERT_EQ(record.End, TRunOutcome{okSuccess});
    std::string expected(static_cast<std::size_t>(size), '\0');
    ASSERT_TRUE(sim.Content("slow-resume", 0, expected.data(), expected.size()));
    EXPECT_EQ(FileContent(Folder() / "t.mp3"), expected);
    fs::remove(Folder() / "t.mp3");
    if (changed) continue;
    const std::vector<std::string> all = sim.FileRangeHeaders("slow-resume");
    const std::vector<std::string> again(all.begin() + static_cast<std::ptrdiff_t>(asked),
                                         all.end());
    for (const TByteRange& gap : gaps) {
      std::int64_t first = size;
      for (const std::string& header : again) {
        const std::int64_t start = RangeStart(header);
        if (start >= gap.Begin && start < gap.End) first = std::min(first, start);
      }
      EXPECT_EQ(first, gap.Begin) << "the gap at " << gap.Begin;
    }
    for (const std::string& header : again) {
      const std::int64_t start = RangeStart(header);
      EXPECT_FALSE(recorded.Covers(start, start + 1)) << header << " asks for recorded bytes";
    }
    EXPECT_LE(sim.BodyBytesSent("slow-resume") - sent,
              static_cast<std::uint64_t>(size - recorded.Total()) + (std::uint64_t{4} << 20));
  }
}

// A server that serves the whole file but holds every ranged request open without a byte: the
// connections that bring nothing give their ranges back to the first one, which reads the whole
// file in one try, whether it reaches their ranges first (a fast body) or they are given back
// while it is still on its way (a paced one).
TEST_F(RunTest, RangesHeldWithoutAByteGoBackToTheFirstConnection) {
  constexpr std::size_t size = std::size_t{12} << 20;
  constexpr std::size_t piece = std::size_t{256} << 10;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                           "\r\nETag: \"v1\"\r\nAccept-Ranges: bytes\r\n\r\n";
  TScriptedReply paced = TScriptedReply().Send(head);
  for (std::size_t sent = 0; sent < size; sent += piece) paced.SendPattern(piece).Pause(120);
  struct Case {
    const char* name;
    TScriptedReply whole;
  };
  for (const Case& c :
       {Case{"fast", TScriptedReply().Send(head).SendPattern(size)}, Case{"paced", paced}}) {
    SCOPED_TRACE(c.name);
    kovaro::sim::TServiceSim sim;
    sim.AddGenerated("held", size);
    ASSERT_NE(sim.Start(0), 0);
    TLoopbackServer source({c.whole, TScriptedReply().Silence()});
    ASSERT_TRUE(sim.SetFileAddress("held", source.Url("/held.mp3")));
    TDownloadRun run(InputFor(sim, "held"));
    const TRunRecord record = RunToEnd(run);
    ASSERT_EQ(record.End, TRunOutcome{okSuccess});
    std::string expected(size, '\0');
    for (std::size_t i = 0; i < size; ++i) expected[i] = PatternByte(i);
    EXPECT_TRUE(FileContent(Folder() / "t.mp3") == expected);
    const std::vector<std::string> requests = source.Requests();
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(),
                      [](const std::string& r) { return r.find("Range:") == std::string::npos; }),
        1);
    // A fast body may be whole before any other connection opens; a paced one never is.
    if (std::string_view(c.name) == "paced") {
      EXPECT_GE(requests.size(), 2u);
    }
    fs::remove(Folder() / "t.mp3");
  }
}

// Where the file goes when the user names it: a path (replacing what stands there once whole),
// the standard output (the bytes in order, nothing left on disk), or nowhere when its name is
// taken and must not be replaced.
TEST_F(RunTest, OutputGoesWhereTheUserSaid) {
  constexpr std::size_t size = std::size_t{10} << 20;
  kovaro::sim::TServiceSim sim;
  sim.AddGenerated("named", size);
  ASSERT_NE(sim.Start(0), 0);
  const fs::path other = fs::path(WorkDir.path().toStdString()) / "inny" / "plik.bin";
  fs::create_directories(other.parent_path());
  std::ofstream(other) << "stary";
  {
    TRunInput input = InputFor(sim, "named");
    input.OutputPath = other.string();
    TDownloadRun run(input);
    ASSERT_EQ(RunToEnd(run).End, TRunOutcome{okSuccess});
    EXPECT_EQ(FileContent(other), Generated("named", size));
    EXPECT_FALSE(fs::exists(Folder()));
  }
  {
    fs::create_directories(Folder());
    std::ofstream(Folder() / "t.mp3") << "jest";
    TRunInput input = InputFor(sim, "named");
    input.Settings.NoClobber = true;
    TDownloadRun run(input);
    EXPECT_EQ(RunToEnd(run).End, (TRunOutcome{okAlreadyThere, 0, "t.mp3"}));
    EXPECT_EQ(FileContent(Folder() / "t.mp3"), "jest");
  }
  const fs::path captured = fs::path(WorkDir.path().toStdString()) / "stdout";
  const int saved = ::dup(STDOUT_FILENO);
  const int into = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(into, 0);
  ::dup2(into, STDOUT_FILENO);
  ::close(into);
  TRunInput input = InputFor(sim, "named");
  input.OutputPath = "-";
  TDownloadRun run(input);
  const TRunRecord record = RunToEnd(run);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(record.End, TRunOutcome{okSuccess});
  EXPECT_EQ(FileContent(captured), Generated("named", size));
  // One connection, no range, and nothing left in the folder but the earlier file.
  EXPECT_EQ(sim.FileRangeHeaders("named").back(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

// A FIFO that nobody reads holds the try only until the run stops it: nothing is made beside it,
// and it stays a FIFO.
TEST_F(RunTest, FifoWithoutAReaderHoldsTheTryOnlyUntilStopped) {
  const fs::path fifo = fs::path(WorkDir.path().toStdString()) / "potok";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TRunInput input;
  input.OutputPath = fifo.string();
  const TFileNames names = NamesOf(input, AudioExtension);
  EXPECT_EQ(names.Target.Kind, TOutputKind::otStream);
  THeldPart held;
  std::optional<TRunOutcome> end;
  std::jthread opening(
      [&](std::stop_token stop) { end = PrepareFile(input, held, names, std::move(stop)); });
  opening.request_stop();
  opening.join();
  EXPECT_EQ(end, TRunOutcome{okAborted});
  EXPECT_FALSE(held.File.IsOpen());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(std::distance(fs::directory_iterator(fifo.parent_path()), fs::directory_iterator()), 1);
}

// A direct link is fetched at once, without page or document: its ".part" takes the name of
// its address's path, it resumes under the whole address as its key, and the whole file takes
// the name the server gave, never replacing a file there.
TEST_F(RunTest, DirectLinkResumesAndTakesTheServersName) {
  constexpr std::size_t size = 300000;
  kovaro::sim::TServiceSim sim(kovaro::sim::TSimOptions{16384, 1, 100000});
  sim.AddGenerated("cutonce-d", size);
  ASSERT_NE(sim.Start(0), 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(sim.Port()) + "/bezposrednio/";
  const std::string link =
      address +
      "Raport%20roczny.bin?klucz=cutonce-d&nazwa=stary.bin&nazwa8=Sprawozdanie%20%C5%BC.bin";
  {
    TDownloadRun run(InputForLink(sim, link, TLinkKind::lkDirect));
    EXPECT_EQ(RunToEnd(run).End, TRunOutcome{okCutShort});
  }
  ASSERT_TRUE(fs::exists(Folder() / "Raport roczny.bin.part"));
  EXPECT_NE(FileContent(Folder() / ".Raport roczny.bin.part.info").find("key=" + link + "\n"),
            std::string::npos);

  const std::string saved = "Sprawozdanie \xC5\xBC.bin";
  TDownloadRun run(InputForLink(sim, link, TLinkKind::lkDirect));
  const TRunRecord record = RunToEnd(run);
  ASSERT_EQ(record.End, (TRunOutcome{okSuccess, 0, saved}));
  EXPECT_EQ(FileContent(Folder() / saved), Generated("cutonce-d", size));
  EXPECT_EQ(sim.FileRangeHeaders("cutonce-d"), (std::vector<std::string>{"", "bytes=100000-"}));
  for (const std::string& line : sim.RequestLines()) {
    EXPECT_EQ(line.rfind("GET /bezposrednio/", 0), 0u) << line;
  }

  // Again: the server's name is taken, so the file goes beside it. Without a name from the
  // server the address's stays.
  TDownloadRun again(InputForLink(sim, link, TLinkKind::lkDirect));
  EXPECT_EQ(RunToEnd(again).End, (TRunOutcome{okSuccess, 0, "Sprawozdanie \xC5\xBC (2).bin"}));
  TDownloadRun plain(InputForLink(sim, address + "cutonce-d", TLinkKind::lkDirect));
  EXPECT_EQ(RunToEnd(plain).End, TRunOutcome{okSuccess});
  EXPECT_EQ(FileContent(Folder() / "cutonce-d"), Generated("cutonce-d", size));
}

}  // namespace

int main(int argc, char** argv) {
  // Polish regional settings for the read-outs.
  qputenv("LC_ALL", "pl_PL.UTF-8");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
