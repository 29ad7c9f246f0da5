#pragma once

#include "platform/Platform.h"
#include "store/FileIdentity.h"

#include <QString>

#include <functional>
#include <vector>

namespace advrestore {

/// A table file that a commit replaces by a new one.
struct ReplacedFile
{
    /// The file as the table names it; a link is replaced at its target, so that it stays a link.
    QString path;
    /// What the file held when the change was read from it (a missing file for a new one).
    FileIdentity readAs;
    /// The file whose owner and mode the new one takes, for a file that does not exist yet.
    QString identityFrom;
    /// The hold that has kept writers out since the file was read, if any; the commit takes it.
    platform::FileHold* hold = nullptr;
};

/// Holds a table file against other writers from its reading to its commit, waiting a moment for a
/// program that holds it; raises StoreError "<table> is in use by another program" after that.
void holdAgainstWriters(platform::FileHold& hold, const QString& path);

/// Refuses a table file that has other names (hard links): the new file would take only this one.
void requireSingleName(const QString& path);

/// The one commit of changed table files: the new files are written beside the old ones, then,
/// once each old one still holds exactly what the change was read from and nobody else holds it
/// open (so that it can be replaced), the folder's swap journal records its commit point and moves
/// them in place. Until that point a failure leaves every table as it was. `write` writes every new file, whole, to the
/// temporary path given for each, in the order of `files`. Raises StoreError; the caller holds the
/// lock of the folder of the first file. Gives a warning for a person when the committed change
/// could not be made durable in every respect, otherwise nothing.
QString commitTableFiles(const std::vector<ReplacedFile>& files,
                         const std::function<void(const std::vector<QString>& temps)>& write);

} // namespace advrestore
