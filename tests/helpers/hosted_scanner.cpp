// An app process that scans against a hosted project: it signs in through
// the real cloud plug-ins with the options in a file, then posts scans with
// the app's own scan path (a line added or raised by one, the stock moved, a
// log entry) into a number of documents, codes drawn from a small pool so
// that lines are raised as often as they are added. A scan that fails is
// made again, as the person at the reader would; a failure the database
// answered after all (a time-out on a busy machine) then counts twice.
// Prints "scanned <n>, <f> made again" at the end.
//
// Usage: hosted_scanner <options.json> <device folder> <email> <password> <documents> <scans> <seed>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cstdio>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "app/core/cloud_database.h"
#include "app/scanning/transaction_poster.h"
#include "app/session/user_record.h"
#include "support/cloud_harness.h"

using testing_support::run;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8) {
        std::fprintf(stderr,
                     "usage: hosted_scanner <options.json> <device folder> <email> <password> <documents> <scans> "
                     "<seed>\n");
        return 2;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) return 2;
    const QVariantMap options = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    const int documents = args[5].toInt();
    const int scans = args[6].toInt();
    QRandomGenerator random(args[7].toUInt());

    testing_support::CloudHarness harness(args[2], args[2] + QStringLiteral("/cloud"));
    if (!run(CloudApp::initializeApp(CloudApp::kDefaultApp, options)).ok()) return 1;
    const auto signedIn = run(CloudAuth::instance().signInWithEmailAndPassword(args[3], args[4]));
    if (!signedIn.ok()) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(signedIn.code()));
        return 1;
    }
    const AuthUser account = *signedIn.value;
    const auto profileDoc = run(CloudDatabase::instance().doc(QStringLiteral("users/") + account.uid).get());
    if (!profileDoc.ok() || !profileDoc.value->exists) return 1;
    const auto profile = userRecordFromDocument(profileDoc.value->data, account.uid);
    if (!profile) return 1;

    const ScanMessageAction quiet = [](const QString&, std::optional<QColor>, int) {};
    int failed = 0;
    for (int i = 0; i < scans; ++i) {
        ScanPost post;
        post.warehouse = QStringLiteral("Depo");
        post.document = QStringLiteral("EVR-%1").arg(random.bounded(documents), 3, 10, QLatin1Char('0'));
        post.profile = profile;
        post.account = account;
        post.code = QStringLiteral("8690000%1").arg(random.bounded(20), 2, 10, QLatin1Char('0'));
        post.type = QStringLiteral("Sayım");
        post.name = QStringLiteral("Ürün ") + post.code;
        const auto posted = run(postTransactionOnline(post, quiet), 30000);
        if (!posted.ok() || posted.value->has_value()) {
            ++failed;
            std::fprintf(stderr, "scan %d failed: %s\n", i, qPrintable(posted.ok() ? **posted.value : posted.code()));
            --i; // the scan is made again, as the person at the reader would
            if (failed > 50) return 1;
        }
    }
    std::printf("scanned %d, %d made again\n", scans, failed);
    std::fflush(stdout);
    return 0;
}
