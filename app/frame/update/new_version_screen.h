#pragma once
// The page that replaces every page while an update is compulsory: the two
// versions, the record's message and the download button. It is never left.

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;

class NewVersionScreen : public QWidget {
    Q_OBJECT
public:
    NewVersionScreen(QString currentVersion, QString latestVersion, QString message, QString downloadUrl,
                     QWidget* parent = nullptr);

    static constexpr int kDownloadTextSize = 16; // before the window's text scale

    QPushButton* downloadButton() const { return download_; }
    const QString& downloadUrl() const { return url_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyScale();

    QString url_;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* webHint_ = nullptr;
    QPushButton* download_ = nullptr;
    QList<QLabel*> scaledLabels_;
    QList<int> baseSizes_;
    double lastTextScale_ = 0;
    double lastGapScale_ = 0;
};
