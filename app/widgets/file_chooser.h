#pragma once
// The open and save dialogs of the application's files, behind one small
// interface so that tests hand a path instead of a person.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file; none when the dialog was closed without one.
    // extensions: without dots ("csv", "xlsx").
    virtual std::optional<QString> openFile(const QStringList& extensions) = 0;
    virtual std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                            const QStringList& extensions) = 0;
};

// The desktop's dialogs over a parent window.
class DialogFileChooser : public FileChooser {
public:
    explicit DialogFileChooser(QWidget* parent) : parent_(parent) {}
    std::optional<QString> openFile(const QStringList& extensions) override;
    std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                    const QStringList& extensions) override;

private:
    QWidget* parent_;
};
