/*
 * Carries a PDF from a channel call to a print queue or a file. The handler checks the arguments,
 * cleans the job name and waits for the dialog's choice; then it writes the file at once, or
 * starts the CUPS transfer on a worker thread and answers when that ends. Both ways report through
 * a string that is empty on success and otherwise holds the reason for the error answer.
 */
#include "printing_plugin.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <cups/cups.h>

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "protocol/plugin_channels.h"
#include "protocol/printing_protocol.h"

namespace printing {
namespace {

// The QPrinter only collects what the user picks; nothing is painted on it, and the PDF bytes
// travel separately.
class DesktopPrintDialog : public PrintDialog {
public:
    PrintChoice choose(const QString& jobName) override
    {
        QPrinter printer;
        printer.setDocName(jobName);
        QPrintDialog dialog(&printer);
        dialog.setWindowTitle(jobName);
        // A default PrintChoice has the kind Cancelled, so a dismissed dialog needs no other mark.
        if (dialog.exec() != QDialog::Accepted) return {};
        // An output file name is present when printing to a file was chosen, so it is tested
        // before the printer's name is used.
        if (!printer.outputFileName().isEmpty())
            return PrintChoice{PrintChoice::Kind::File, QString(), printer.outputFileName()};
        return PrintChoice{PrintChoice::Kind::Printer, printer.printerName(), QString()};
    }
};

// Holds the dialog for later registrations, null meaning the desktop's. As a static inside a
// function it exists from the first use, whatever the order of static initialisation.
std::shared_ptr<PrintDialog>& installedDialog()
{
    static std::shared_ptr<PrintDialog> dialog;
    return dialog;
}

// Writes through QSaveFile, which fills a temporary file and renames it over the target at commit.
// Until then, a file already at that path keeps its old content. Gives an empty string on success,
// else the reason.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    // A device or a pipe would be replaced by the save's rename.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) return QStringLiteral("%1 is not a regular file").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // A full disk may cut the write short without an error: the size tells.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
        // The reason is taken before cancelling, so that it tells of the write. If 600 of 1000
        // bytes were taken with no error text, the fixed sentence is given instead.
        const QString why = file.errorString();
        file.cancelWriting();
        return why.isEmpty() ? QStringLiteral("the file could not be written whole") : why;
    }
    if (!file.commit()) return file.errorString();
    return QString();
}

} // namespace

void setPrintDialog(std::shared_ptr<PrintDialog> dialog) { installedDialog() = std::move(dialog); }

QString cleanJobName(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        // Line breaks and tabs are control characters too and vanish without a space in their
        // place: "a", tab, "b" becomes "ab".
        if (c.category() == QChar::Other_Control) continue;
        out += c;
        // Counts what was kept, not what was read: 5 control characters followed by 120 letters
        // give the first 100 letters.
        if (out.size() >= 100) break;
    }
    return out;
}

QString sendToQueue(const QString& printer, const QString& jobName, const QByteArray& pdf)
{
    // The UTF-8 copies are named so that the pointers handed to CUPS stay valid through all the
    // calls below.
    const QByteArray queue = printer.toUtf8();
    const QByteArray title = jobName.toUtf8();
    // An empty printer name is passed as null, which asks CUPS for the default destination. Once
    // found, dest must reach the freeing at the end, so no later step returns early.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.isEmpty() ? nullptr : queue.constData(), nullptr);
    if (!dest) return QStringLiteral("no print queue %1: %2").arg(printer, QString::fromUtf8(cupsLastErrorString()));
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    QString failure;
    int job = 0;
    if (!info) {
        // CUPS keeps its last error per thread and replaces it with later calls, so the text is
        // copied right after the step that failed.
        failure = QString::fromUtf8(cupsLastErrorString());
    } else if (cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info, &job, title.constData(), 0, nullptr) != IPP_STATUS_OK) {
        failure = QString::fromUtf8(cupsLastErrorString());
    } else if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, job, title.constData(), CUPS_FORMAT_PDF, 0, nullptr,
                                     1)
               != HTTP_STATUS_CONTINUE) {
        failure = QString::fromUtf8(cupsLastErrorString());
    } else {
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size())) != HTTP_STATUS_CONTINUE)
            failure = QString::fromUtf8(cupsLastErrorString());
        // The document is finished even after a failed write, because its request has been
        // started. An error from here is recorded only if the write left none, so the first cause
        // is the one reported.
        if (cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info) != IPP_STATUS_OK && failure.isEmpty())
            failure = QString::fromUtf8(cupsLastErrorString());
    }
    if (info) cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    return failure;
}

} // namespace printing

void registerPrintingPlugin(PluginRegistrar* registrar)
{
    using namespace printing;
    if (!registrar || !registrar->messenger()) return;
    std::shared_ptr<PrintDialog> dialog = installedDialog();
    if (!dialog) dialog = std::make_shared<DesktopPrintDialog>();
    MethodChannel(registrar->messenger(), QString::fromLatin1(plugin_channels::kPrinting))
        .setMethodCallHandler([dialog](const MethodCall& call, std::shared_ptr<MethodResult> result) {
            if (call.method != printing_protocol::kPrintPdf) {
                result->notImplemented();
                return;
            }
            const QVariant bytes = call.arg(printing_protocol::kBytes);
            // Checked before the dialog, so the user is not asked about a call that carries no
            // document. The type must be a byte array; text is not converted.
            if (bytes.typeId() != QMetaType::QByteArray || bytes.toByteArray().isEmpty()) {
                result->error(printing_protocol::kInvalidArgument, QStringLiteral("The call needs the PDF \"bytes\"."));
                return;
            }
            const QByteArray pdf = bytes.toByteArray();
            const QString jobName = cleanJobName(call.arg(printing_protocol::kJobName).toString());
            // The dialog belongs to the UI thread, where channel calls arrive.
            const PrintChoice choice = dialog->choose(jobName);
            switch (choice.kind) {
            case PrintChoice::Kind::Cancelled:
                result->success(printing_protocol::kCancelled);
                return;
            case PrintChoice::Kind::File: {
                const QString failure = writeFile(choice.filePath, pdf);
                if (failure.isEmpty())
                    result->success(printing_protocol::kPrinted);
                else
                    result->error(printing_protocol::kPrintFailed, failure);
                return;
            }
            case PrintChoice::Kind::Printer: {
                // The print system may take its time: off the UI thread, the
                // answer posted back.
                auto* watcher = new QFutureWatcher<QString>();
                // The watcher belongs to the thread that made it, so this runs there and not on
                // the worker. The captured result stays alive until the answer is given.
                QObject::connect(watcher, &QFutureWatcher<QString>::finished, [watcher, result] {
                    const QString failure = watcher->result();
                    if (failure.isEmpty())
                        result->success(printing_protocol::kPrinted);
                    else
                        result->error(printing_protocol::kPrintFailed, failure);
                    // Deleted later because the watcher is still emitting the signal that runs
                    // this lambda.
                    watcher->deleteLater();
                });
                // Set after connecting, so that a job which ends quickly is not missed. The task
                // holds its own copies of the arguments, as the handler returns before it is done.
                watcher->setFuture(QtConcurrent::run(sendToQueue, choice.printer, jobName, pdf));
                return;
            }
            }
        });
}
