#pragma once
// The look of every dialog of the application: a card with rounded corners
// (radius 20) centred over its window, which a dim layer covers while the
// dialog is open. The window system's frame would not follow the theme.

#include <QDialog>
#include <QList>
#include <QPointer>

class QPushButton;
class QVBoxLayout;

class AppDialog : public QDialog {
    Q_OBJECT
public:
    explicit AppDialog(QWidget* parent = nullptr);
    ~AppDialog() override;

    // The dim layer over the parent's window while shown (null otherwise).
    QWidget* scrim() const { return scrim_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void dropScrim();
    QPointer<QWidget> scrim_;
};

// A dialog's answers, as text buttons in the order given, at the right end
// of a row at the bottom of its column.
void addDialogAnswers(QVBoxLayout* column, const QList<QPushButton*>& answers);
