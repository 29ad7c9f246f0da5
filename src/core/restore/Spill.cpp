#include "Spill.h"

#include "store/StoreError.h"

#include <QDir>

namespace advrestore {

Spill::Spill() : m_file(QDir(QDir::tempPath()).filePath(QStringLiteral("advrestore-XXXXXX.tmp")))
{
    if (!m_file.open())
        throw workingDataFailure(m_file.fileTemplate(), &m_file);
}

void Spill::fail()
{
    throw workingDataFailure(m_file.fileName(), &m_file);
}

} // namespace advrestore
