#pragma once

#include <QFile>
#include <QTemporaryFile>

#include <memory>

namespace advrestore::paradox {

/// The run's temporary files of records (the rows it adds, the rows it rewrites), in the system's
/// temporary folder, written and read back at known places. A file that fails raises StoreError
/// (working data).
namespace scratch {

std::unique_ptr<QTemporaryFile> create();
[[noreturn]] void failed(const QFile& file);
void readAt(QFile& file, qint64 offset, char* data, qint64 length);
void writeAt(QFile& file, qint64 offset, const char* data, qint64 length);

} // namespace scratch
} // namespace advrestore::paradox
