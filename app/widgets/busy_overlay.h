#pragma once
// A page with a busy layer over it: while busy, the page is covered in
// black at 70 % with a white spinner and a message, and nothing on the page
// takes input (mouse, keys, wheel): the layer holds the focus.

#include <QPointer>
#include <QWidget>

class QLabel;
class ProgressSpinner;

class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* page, QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    bool isBusy() const { return busy_; }
    QString message() const;
    void setBusy(bool busy, const QString& message = QString());
    // The layer itself (for its geometry and visibility).
    QWidget* layer() const { return layer_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* page_;
    QWidget* layer_;
    QLabel* label_;
    ProgressSpinner* spinner_;
    bool busy_ = false;
    QPointer<QWidget> focusBefore_;
};
