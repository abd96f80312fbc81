#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <utility>

#include "shell/download_queue.h"

// The queue's file: compact JSON, one entry a line, written whole and atomically, read back
// without following a symbolic link. Entries hold outcome kinds by their stored names.

namespace queue_file {

// The file's text; offered is the link waiting in the link field and its folder.
QByteArray QueueText(const QVector<TDownloadQueue::TEntry>& entries,
                     const std::pair<QString, QString>& offered);

// The queue's folder, made (mode 0700) when missing and create is set; never reached through a
// symbolic link, so no one can point the queue's writes at another folder. -1 with errno set.
int OpenFolder(const QString& folder, bool create);

// Writes the bytes as the file at path so that either the old or the new content stands after
// any crash. 0, or the errno.
int WriteQueueFile(const QString& path, const QByteArray& bytes);

// The file's bytes, read through a descriptor that is checked to be a regular file before
// anything is read (a FIFO would block, a device would never end). Empty with exists false
// when there is no file; false when it must be set aside.
bool ReadQueueFile(int dir, const QByteArray& name, QByteArray& bytes, bool& exists);

// The entries of the file's text: an interrupted download first, then the offered link, then the
// rest in their order; false when the text is no queue. An entry of a state or an outcome this
// program does not know is left out and counted in skipped: it costs that entry, never the queue.
bool ReadEntries(const QByteArray& bytes, QVector<TDownloadQueue::TEntry>& entries, int& skipped);

}  // namespace queue_file
