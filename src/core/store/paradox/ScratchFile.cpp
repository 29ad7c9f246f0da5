#include "ScratchFile.h"

#include "store/StoreError.h"

#include <QDir>

namespace advrestore::paradox::scratch {

std::unique_ptr<QTemporaryFile> create()
{
    auto file =
        std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("advrestore-XXXXXX.db")));
    if (!file->open())
        throw workingDataFailure(file->fileTemplate(), file.get());
    return file;
}

void failed(const QFile& file)
{
    throw workingDataFailure(file.fileName(), &file);
}

void readAt(QFile& file, qint64 offset, char* data, qint64 length)
{
    if (!file.seek(offset) || file.read(data, length) != length)
        failed(file);
}

void writeAt(QFile& file, qint64 offset, const char* data, qint64 length)
{
    if (!file.seek(offset) || file.write(data, length) != length)
        failed(file);
}

} // namespace advrestore::paradox::scratch
