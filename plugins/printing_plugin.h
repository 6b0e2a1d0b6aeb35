#pragma once
// The printing plug-in: shows the print dialog for a PDF and hands the
// document's bytes, unchanged, to the chosen print queue (CUPS, as a PDF
// job) or writes them to the file chosen for "Print to File".

#include <QString>
#include <memory>

class PluginRegistrar;

namespace printing {

// What the user chose in the print dialog.
struct PrintChoice {
    enum class Kind { Cancelled, Printer, File };
    Kind kind = Kind::Cancelled;
    QString printer;  // the queue's name, for Printer
    QString filePath; // for File
};

// The dialog, behind an interface: the desktop's QPrintDialog, or a test's.
class PrintDialog {
public:
    virtual ~PrintDialog() = default;
    virtual PrintChoice choose(const QString& jobName) = 0;
};

// Replaces the dialog of the plug-ins registered from now on (tests); null
// gives the desktop's dialog back.
void setPrintDialog(std::shared_ptr<PrintDialog> dialog);

// Sends the bytes as one PDF job to a CUPS queue. Empty on success, else
// the reason. Blocking: runs off the UI thread.
QString sendToQueue(const QString& printer, const QString& jobName, const QByteArray& pdf);

// Control characters dropped, at most 100 characters.
QString cleanJobName(const QString& name);

} // namespace printing

// Declared in placeholder_plugins.h as well, where the host finds it.
void registerPrintingPlugin(PluginRegistrar* registrar);
