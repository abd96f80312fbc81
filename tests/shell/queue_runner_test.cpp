#include "shell/queue_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "shell/download_queue.h"
#include "tests/support/sim_downloads.h"
#include "tools/service_sim/service_sim.h"
#include "transfer/run_outcome.h"

namespace {

using enum TOutcomeKind;

class QueueRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Sim = std::make_unique<sim_downloads::TSimFixture>(
        std::initializer_list<std::pair<const char*, std::uint64_t>>{{"song", 300000},
                                                                     {"slow-a", 3000000},
                                                                     {"slow-b", 3000000},
                                                                     {"slow-c", 3000000},
                                                                     {"page404-a", 1000}});
    Port = Sim->Port();
  }
  static void TearDownTestSuite() { Sim.reset(); }

  void SetUp() override {
    ASSERT_NE(Port, 0);
    ASSERT_TRUE(WorkDir.isValid());
  }

  static QString Link(const QString& key, const QString& title) {
    return sim_downloads::Link(Port, QStringLiteral("audio"), key, title);
  }

  QString Folder() const { return WorkDir.filePath(QStringLiteral("pliki")); }

  static QList<TDownloadQueue::TState> States(const TDownloadQueue& queue) {
    QList<TDownloadQueue::TState> states;
    for (const TDownloadQueue::TEntry& entry : queue.Entries()) states << entry.State;
    return states;
  }

  static inline std::unique_ptr<sim_downloads::TSimFixture> Sim;
  static inline std::uint16_t Port = 0;
  QTemporaryDir WorkDir;
};

// The runner goes through the waiting entries by itself, keeps each end as a kind with its
// detail, and tells the batch once, when nothing more waits.
TEST_F(QueueRunnerTest, RunsTheWaitingEntriesInTurn) {
  TDownloadQueue queue;
  TQueueRunner runner(queue, sim_downloads::Settings(Port));
  QSignalSpy ended(&runner, &TQueueRunner::RunEnded);
  QSignalSpy batches(&runner, &TQueueRunner::BatchEnded);
  queue.Add(Link("song", "Jeden"), Folder());
  queue.Add(Link("page404-a", "Brak"), Folder());
  queue.Add(QStringLiteral("nie link"), Folder());
  queue.Add(Link("song", "Dwa"), Folder());
  runner.StartQueue();
  ASSERT_TRUE(runner.Busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return batches.size() == 1; }, 60000));
  EXPECT_EQ(ended.size(), 4);
  EXPECT_FALSE(runner.Busy());
  const auto& entries = queue.Entries();
  EXPECT_EQ(States(queue),
            (QList<TDownloadQueue::TState>{TDownloadQueue::qsDone, TDownloadQueue::qsFailed,
                                           TDownloadQueue::qsFailed, TDownloadQueue::qsDone}));
  EXPECT_EQ(entries[1].Outcome, (TRunOutcome{okPageMissing}));
  EXPECT_EQ(entries[2].Outcome, (TRunOutcome{okNotALink}));
  const auto batch = batches.first().first().value<TQueueBatch>();
  EXPECT_EQ(batch.Ran, 4);
  EXPECT_EQ(batch.Done, 2);
  EXPECT_EQ(batch.Failed, 2);
  EXPECT_EQ(batch.Last, TRunOutcome{okSuccess});
  EXPECT_EQ(sim_downloads::FileContent(Folder() + QStringLiteral("/Dwa.mp3")),
            sim_downloads::Generated("song", 300000));
}

// Stopping the whole queue cancels the run and drops what waits; aborting (Ctrl+C, closing)
// leaves the entry waiting for the next session and starts nothing after it.
TEST_F(QueueRunnerTest, StopAllAndAbortStartNothingMore) {
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "stop all");
    TDownloadQueue queue;
    TQueueRunner runner(queue, sim_downloads::Settings(Port));
    QSignalSpy batches(&runner, &TQueueRunner::BatchEnded);
    queue.Add(Link("slow-a", abort ? "Przerwany" : "Zatrzymany"), Folder());
    queue.Add(Link("song", "Potem"), Folder());
    runner.StartQueue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Snapshot().Begun; }, 30000));
    if (abort) {
      runner.Abort();
    } else {
      runner.StopAll(runner.CurrentIds());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return batches.size() == 1; }, 30000));
    EXPECT_FALSE(runner.Busy());
    EXPECT_FALSE(runner.ContinuePending());
    const auto batch = batches.first().first().value<TQueueBatch>();
    EXPECT_EQ(batch.Last.Kind, abort ? okAborted : okCancelled);
    EXPECT_EQ(States(queue), abort ? (QList<TDownloadQueue::TState>{TDownloadQueue::qsWaiting,
                                                                    TDownloadQueue::qsWaiting})
                                   : QList<TDownloadQueue::TState>{TDownloadQueue::qsCancelled});
    EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("/Potem.mp3")));
  }
}

// Up to MaxRunning entries run together, each to its own end: a failure stops no other, two
// titles alike get a name each, and the next waiting entry takes a place as soon as one is free.
TEST_F(QueueRunnerTest, RunsSeveralAtOnceEachToItsOwnEnd) {
  TDownloadQueue queue;
  TQueueRunner runner(queue, sim_downloads::Settings(Port));
  runner.SetMaxRunning(3);
  QSignalSpy batches(&runner, &TQueueRunner::BatchEnded);
  queue.Add(Link("slow-a", "Piosenka"), Folder());
  queue.Add(Link("page404-a", "Brak"), Folder());
  queue.Add(Link("slow-b", "Piosenka"), Folder());
  queue.Add(Link("song", "Potem"), Folder());
  runner.StartQueue();
  EXPECT_EQ(runner.RunningIds().size(), 3U);
  EXPECT_EQ(queue.Entries().at(3).State, TDownloadQueue::qsWaiting);
  ASSERT_TRUE(QTest::qWaitFor([&] { return batches.size() == 1; }, 60000));
  EXPECT_EQ(States(queue),
            (QList<TDownloadQueue::TState>{TDownloadQueue::qsDone, TDownloadQueue::qsFailed,
                                           TDownloadQueue::qsDone, TDownloadQueue::qsDone}));
  const auto batch = batches.first().first().value<TQueueBatch>();
  EXPECT_EQ(batch.Ran, 4);
  EXPECT_EQ(batch.Failed, 1);
  const QByteArray first = sim_downloads::FileContent(Folder() + QStringLiteral("/Piosenka.mp3"));
  const QByteArray second =
      sim_downloads::FileContent(Folder() + QStringLiteral("/Piosenka (2).mp3"));
  const QByteArray a = sim_downloads::Generated("slow-a", 3000000);
  const QByteArray b = sim_downloads::Generated("slow-b", 3000000);
  EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
  EXPECT_EQ(QDir(Folder()).entryList(QDir::Files).size(), 3);
}

// Cancel and pause act on the entry named, whichever runs beside it: a paused entry holds no
// place, and what the user resumes runs at once, beyond MaxRunning.
TEST_F(QueueRunnerTest, CommandsActOnTheChosenEntryAlone) {
  TDownloadQueue queue;
  TQueueRunner runner(queue, sim_downloads::Settings(Port));
  runner.SetMaxRunning(2);
  QSignalSpy batches(&runner, &TQueueRunner::BatchEnded);
  queue.Add(Link("slow-a", "Pierwszy"), Folder());
  queue.Add(Link("slow-b", "Wybrany"), Folder());
  queue.Add(Link("slow-c", "Wstrzymany"), Folder());
  runner.StartQueue();
  const std::vector<std::uint64_t> ids = runner.RunningIds();
  ASSERT_EQ(ids.size(), 2U);
  runner.Choose(ids[1]);
  ASSERT_EQ(runner.ActiveId(), ids[1]);
  runner.Cancel(runner.ActiveId());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return runner.RunningIds().size() == 2 && runner.RunningIds()[1] != ids[1]; }, 30000));
  const std::uint64_t third = runner.RunningIds()[1];
  ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Snapshot(third).Begun; }, 30000));
  runner.Pause(third);
  ASSERT_TRUE(QTest::qWaitFor([&] { return runner.Paused(third); }, 30000));
  EXPECT_EQ(runner.ActiveId(), ids[0]);
  runner.Resume(third);
  EXPECT_EQ(runner.RunningIds().size(), 2U);
  ASSERT_TRUE(QTest::qWaitFor([&] { return batches.size() == 1; }, 60000));
  EXPECT_EQ(States(queue),
            (QList<TDownloadQueue::TState>{TDownloadQueue::qsDone, TDownloadQueue::qsCancelled,
                                           TDownloadQueue::qsDone}));
  EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("/Wybrany.mp3")));
  EXPECT_EQ(sim_downloads::FileContent(Folder() + QStringLiteral("/Wstrzymany.mp3")),
            sim_downloads::Generated("slow-c", 3000000));
}

// A new speed limit reaches the running downloads at once, seen from outside: the bytes that
// arrive over time, before and after the change.
TEST_F(QueueRunnerTest, ChangedLimitReachesRunningDownloads) {
  using TClock = std::chrono::steady_clock;
  constexpr std::int64_t Slow = 32 * 1024;
  constexpr std::int64_t Fast = 1024 * 1024;
  TDownloadQueue queue;
  TQueueRunner runner(queue, sim_downloads::Settings(Port));
  runner.SetRateLimit(Slow);
  runner.SetMaxRunning(2);
  QSignalSpy batches(&runner, &TQueueRunner::BatchEnded);
  queue.Add(Link("slow-a", "Limit A"), Folder());
  queue.Add(Link("slow-b", "Limit B"), Folder());
  runner.StartQueue();
  const auto arrived = [&] { return runner.RunningSnapshot().Position; };
  // The seconds the running downloads take together to bring bytes more.
  const auto secondsFor = [&](std::int64_t bytes) {
    const std::int64_t from = arrived();
    const TClock::time_point start = TClock::now();
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrived() >= from + bytes; }, 30000));
    return std::chrono::duration<double>(TClock::now() - start).count();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrived() > 0; }, 30000));
  // Both together at the slow limit: a second's worth takes about a second.
  EXPECT_GT(secondsFor(Slow), 0.6);
  runner.SetRateLimit(Fast);
  // At the old limit this would take eight seconds.
  EXPECT_LT(secondsFor(8 * Slow), 2.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return batches.size() == 1; }, 60000));
  EXPECT_EQ(States(queue),
            (QList<TDownloadQueue::TState>{TDownloadQueue::qsDone, TDownloadQueue::qsDone}));
}

// What the queue file keeps of an end: the kind, its detail and the saved-as name, under ids that
// survive the restart; a reason written as text by an older file is shown as it stands.
TEST_F(QueueRunnerTest, QueueFileKeepsOutcomesNotTexts) {
  const QString path = WorkDir.filePath(QStringLiteral("q.queue"));
  std::uint64_t failedId = 0;
  {
    TDownloadQueue queue(path);
    queue.Add(Link("song", "A"), Folder());
    queue.Add(Link("song", "B"), Folder());
    queue.Start(0);
    queue.Finish(0, {okSuccess, 0, "A (2).mp3"});
    queue.Start(1);
    queue.Finish(1, {okCannotWrite, 28});
    failedId = queue.Entries()[1].Id;
    queue.Add(Link("song", "C"), Folder());
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  file.close();
  EXPECT_FALSE(stored.contains("reason")) << stored.constData();
  EXPECT_FALSE(stored.contains(QByteArray::fromStdString(OutcomeText({okCannotWrite, 28}))));

  TDownloadQueue restored(path);
  ASSERT_EQ(restored.Load(), TDownloadQueue::lrLoaded);
  ASSERT_EQ(restored.Count(), 3);
  EXPECT_EQ(restored.Entries()[0].Outcome, (TRunOutcome{okSuccess, 0, "A (2).mp3"}));
  EXPECT_EQ(restored.Entries()[1].Outcome, (TRunOutcome{okCannotWrite, 28}));
  EXPECT_EQ(restored.IndexOf(failedId), 1);
  EXPECT_EQ(TDownloadQueue::StateText(restored.Entries()[1]),
            QStringLiteral("błąd: ") + QString::fromStdString(OutcomeText({okCannotWrite, 28})));
  // A new entry never takes an id that a restored one holds.
  restored.Add(Link("song", "D"), Folder());
  QSet<std::uint64_t> ids;
  for (const TDownloadQueue::TEntry& entry : restored.Entries()) ids.insert(entry.Id);
  EXPECT_EQ(ids.size(), 4);
  EXPECT_FALSE(ids.contains(0));

  const QJsonObject older{{QStringLiteral("link"), Link("song", "Stary")},
                          {QStringLiteral("folder"), Folder()},
                          {QStringLiteral("state"), QStringLiteral("failed")},
                          {QStringLiteral("reason"), QStringLiteral("Stary powód.")}};
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QJsonDocument(QJsonObject{{QStringLiteral("entries"), QJsonArray{older}}}).toJson());
  file.close();
  ASSERT_EQ(restored.Load(), TDownloadQueue::lrLoaded);
  EXPECT_EQ(TDownloadQueue::StateText(restored.Entries()[0]), QStringLiteral("błąd: Stary powód."));
  EXPECT_NE(restored.Entries()[0].Id, 0u);
}

// Every kind comes back from the file as it went in, in the state its table row gives it, so a
// kind without its stored name can never cost the queue at the next start.
TEST_F(QueueRunnerTest, EveryOutcomeKindRoundTripsThroughTheQueueFile) {
  const QString path = WorkDir.filePath(QStringLiteral("kinds.queue"));
  std::vector<TRunOutcome> outcomes;
  {
    TDownloadQueue queue(path);
    for (const TOutcomeKind kind : EveryOutcomeKind()) {
      const int index = queue.Add(Link("song", QString::number(queue.Count())), Folder());
      // A detail and a name (here a place) on every kind: the file keeps them whatever the kind
      // makes of them.
      outcomes.push_back({kind, 503, "[::1]:8080"});
      queue.Start(index);
      queue.Finish(index, outcomes.back());
    }
    ASSERT_TRUE(queue.Flush());
  }
  TDownloadQueue restored(path);
  ASSERT_EQ(restored.Load(), TDownloadQueue::lrLoaded);
  EXPECT_EQ(restored.Skipped(), 0);
  ASSERT_EQ(restored.Count(), static_cast<int>(outcomes.size()));
  EXPECT_EQ(States(restored).count(TDownloadQueue::qsCancelled), 1);
  for (const TRunOutcome& outcome : outcomes) {
    SCOPED_TRACE(OutcomeStoredName(outcome.Kind));
    const TOutcomeEnd end = OutcomeEndOf(outcome.Kind);
    // Only a done or failed entry keeps its outcome; the others' states say it all.
    if (end != oeDone && end != oeFailed) continue;
    const auto stored =
        std::find_if(restored.Entries().begin(), restored.Entries().end(),
                     [&outcome](const TDownloadQueue::TEntry& entry) {
                       return entry.State != TDownloadQueue::qsWaiting && entry.Outcome == outcome;
                     });
    ASSERT_NE(stored, restored.Entries().end());
    EXPECT_EQ(stored->State, end == oeDone ? TDownloadQueue::qsDone : TDownloadQueue::qsFailed);
  }
}

// An entry of a kind or a state this program does not know (a later version wrote it) costs that
// entry only: the others load, and the count of those left out is there to be told.
TEST_F(QueueRunnerTest, UnknownStoredKindCostsOneEntry) {
  const QString path = WorkDir.filePath(QStringLiteral("later.queue"));
  const auto entry = [this](const char* title, const char* state, const char* kind) {
    QJsonObject object{{QStringLiteral("link"), Link("song", QLatin1String(title))},
                       {QStringLiteral("folder"), Folder()},
                       {QStringLiteral("state"), QLatin1String(state)}};
    if (kind != nullptr) object.insert(QStringLiteral("kind"), QLatin1String(kind));
    return object;
  };
  const QJsonArray entries{entry("A", "done", "success"),
                           entry("B", "failed", "from-later-on"),
                           entry("C", "failed", ""),
                           entry("D", "resting", nullptr),
                           entry("E", "failed", "cannot-resume"),
                           entry("F", "waiting", nullptr)};
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries}}).toJson());
  file.close();
  TDownloadQueue queue(path);
  ASSERT_EQ(queue.Load(), TDownloadQueue::lrLoaded);
  EXPECT_EQ(queue.Skipped(), 3);
  EXPECT_EQ(States(queue),
            (QList<TDownloadQueue::TState>{TDownloadQueue::qsDone, TDownloadQueue::qsFailed,
                                           TDownloadQueue::qsWaiting}));
  EXPECT_EQ(queue.Entries()[1].Outcome.Kind, okCannotResume);
  EXPECT_TRUE(QFileInfo::exists(path));
}

// A queue file beyond the limit is set aside whole, however valid its text; one at the limit loads.
TEST_F(QueueRunnerTest, OversizedQueueFileIsSetAside) {
  const QString path = WorkDir.filePath(QStringLiteral("kolejka.queue"));
  const QByteArray entries =
      QJsonDocument(QJsonObject{{QStringLiteral("entries"),
                                 QJsonArray{QJsonObject{
                                     {QStringLiteral("link"), Link("song", "A")},
                                     {QStringLiteral("folder"), Folder()},
                                     {QStringLiteral("state"), QStringLiteral("waiting")}}}}})
          .toJson(QJsonDocument::Compact);
  for (const qint64 size :
       {TDownloadQueue::MaxQueueFileBytes, TDownloadQueue::MaxQueueFileBytes + 1}) {
    SCOPED_TRACE(size);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Blanks after the object keep it valid JSON.
    file.write(entries);
    file.write(QByteArray(size - entries.size(), ' '));
    file.close();
    TDownloadQueue queue(path);
    const bool tooLarge = size > TDownloadQueue::MaxQueueFileBytes;
    EXPECT_EQ(queue.Load(), tooLarge ? TDownloadQueue::lrDamaged : TDownloadQueue::lrLoaded);
    EXPECT_EQ(queue.Count(), tooLarge ? 0 : 1);
    EXPECT_EQ(QFileInfo(tooLarge ? queue.SetAsidePath() : path).size(), size);
    EXPECT_EQ(QFileInfo::exists(path), !tooLarge);
  }
}

// What lies under the queue file's name, or under its folder's, is never read through or
// written through: a FIFO would hang the start, a link would lead the queue's bytes elsewhere.
TEST_F(QueueRunnerTest, QueueFileNamesAreNotFollowed) {
  const QString folder = WorkDir.filePath(QStringLiteral("state/kovarodl"));
  const QString path = folder + QStringLiteral("/k.queue");
  const QString victim = WorkDir.filePath(QStringLiteral("victim"));
  const QByteArray precious = "{\"entries\": []}";
  const auto native = [](const QString& name) { return QFile::encodeName(name); };
  struct TRow {
    const char* Name;
    // Plants what lies at the queue's names.
    std::function<void()> Plant;
    TDownloadQueue::TLoadResult Loaded;
    // The next save reaches the file.
    bool Saved;
  };
  const std::vector<TRow> rows = {
      {"queue file is a FIFO", [&] { ::mkfifo(native(path).constData(), 0600); },
       TDownloadQueue::lrDamaged, true},
      {"queue file links to a queue",
       [&] { QCOMPARE(::symlink(native(victim).constData(), native(path).constData()), 0); },
       TDownloadQueue::lrDamaged, true},
      {".tmp links to a file",
       [&] {
         QCOMPARE(::symlink(native(victim).constData(), native(path + ".tmp").constData()), 0);
       },
       TDownloadQueue::lrEmpty, true},
      {".tmp is a second name of a file",
       [&] { QCOMPARE(::link(native(victim).constData(), native(path + ".tmp").constData()), 0); },
       TDownloadQueue::lrEmpty, true},
      {".tmp is a FIFO", [&] { ::mkfifo(native(path + ".tmp").constData(), 0600); },
       TDownloadQueue::lrEmpty, true},
      {"folder links to a folder",
       [&] {
         QDir(folder).removeRecursively();
         QDir().mkpath(WorkDir.filePath(QStringLiteral("elsewhere")));
         QCOMPARE(::symlink(native(WorkDir.filePath(QStringLiteral("elsewhere"))).constData(),
                            native(folder).constData()),
                  0);
         QFile::copy(victim, WorkDir.filePath(QStringLiteral("elsewhere/k.queue")));
       },
       TDownloadQueue::lrEmpty, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    QDir(WorkDir.filePath(QStringLiteral("state"))).removeRecursively();
    QFile::remove(victim);
    QFile(WorkDir.filePath(QStringLiteral("elsewhere/k.queue"))).remove();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(precious);
    file.close();
    row.Plant();

    TDownloadQueue queue(path);
    EXPECT_EQ(queue.Load(), row.Loaded);
    queue.Add(Link("song", "A"), Folder());
    EXPECT_EQ(queue.Flush(), row.Saved);
    EXPECT_EQ(sim_downloads::FileContent(victim), precious);
    if (row.Saved) {
      TDownloadQueue reread(path);
      EXPECT_EQ(reread.Load(), TDownloadQueue::lrLoaded);
      EXPECT_EQ(reread.Count(), 1);
    } else {
      EXPECT_EQ(sim_downloads::FileContent(WorkDir.filePath(QStringLiteral("elsewhere/k.queue"))),
                precious);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
