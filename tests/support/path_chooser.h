#pragma once
// The file dialogs answered by the test: paths handed in, questions recorded.

#include <functional>

#include "app/widgets/file_chooser.h"

namespace testing_support {

class PathChooser : public FileChooser {
public:
    std::optional<QString> openPath;
    std::optional<QString> savePath;
    int opened = 0;
    int saved = 0;
    QString saveTitle, suggestedName;
    QStringList openExtensions;
    std::function<void()> onSave; // runs when the save dialog is answered

    std::optional<QString> openFile(const QStringList& extensions) override
    {
        ++opened;
        openExtensions = extensions;
        return openPath;
    }
    std::optional<QString> saveFile(const QString& title, const QString& suggested, const QStringList&) override
    {
        ++saved;
        saveTitle = title;
        suggestedName = suggested;
        if (onSave) onSave();
        return savePath;
    }
};

} // namespace testing_support
