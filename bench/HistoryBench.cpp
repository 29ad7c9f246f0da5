// Times what the history window does with the record of a run — open it (the first page), scroll
// to the end, filter, save the changes as CSV — beside the terminal program's history --report of
// the same run, and prints them side by side.
//
//   history-bench FOLDER [advrestore-cli]
#include "app/RunChangesModel.h"
#include "restore/RunRecord.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace advrestore;

namespace {

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: history-bench FOLDER [advrestore-cli]\n");
        return 64;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const std::vector<RunRecord::Entry> runs = RunRecord::history(folder);
    if (runs.empty()) {
        std::fprintf(stderr, "no run is recorded in %s\n", argv[1]);
        return 65;
    }
    RunChangesModel model;
    const auto scroll = [&] {
        while (model.canFetchMore({}))
            model.fetchMore({});
    };
    std::printf("run %s\n", qPrintable(runs.front().name));
    std::printf("%-44s %9s %9s\n", "history window", "seconds", "changes");
    const double open = seconds([&] { model.open(runs.front().changes); });
    std::printf("%-44s %9.2f %9d\n", "open (first page)", open, model.rowCount());
    const double all = seconds(scroll);
    std::printf("%-44s %9.2f %9d\n", "scrolled to the end", all, model.rowCount());
    const auto filtered = [&](const char* what, RunChangesModel::Filter filter) {
        const double first = seconds([&] { model.setFilter(filter); });
        const int shown = model.rowCount();
        const double end = seconds(scroll);
        std::printf("%-44s %9.2f %9d\n", (QByteArray("filter ") + what + " (first page)").constData(), first, shown);
        std::printf("%-44s %9.2f %9d\n", (QByteArray("filter ") + what + " (to the end)").constData(), first + end,
                    model.rowCount());
    };
    filtered("by kind: duplicates", {{}, {}, {}, RunChange::Kind::Duplicate});
    filtered("by name: a rare one", {{}, {}, QStringLiteral("Genesis"), {}});
    filtered("by date and time slot", {QStringLiteral("2026-12-2"), QStringLiteral("09:"), {}, {}});
    model.setFilter({});
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const double saved = seconds([&] { model.exportMatching(out, u';'); });
    std::printf("%-44s %9.2f %9s\n", "save all as CSV", saved, "");
    if (argc > 2) {
        QTemporaryDir dir;
        QProcess cli;
        const double report = seconds([&] {
            cli.start(QString::fromLocal8Bit(argv[2]),
                      {QStringLiteral("history"), folder, QStringLiteral("--report"), dir.filePath("r.csv")});
            cli.waitForFinished(-1);
        });
        std::printf("%-44s %9.2f %9s\n", "peer: advrestore-cli history --report", report, "");
    }
    return 0;
}
