#pragma once
// The look of every dialog of the application: a card with rounded corners
// (radius 20) centred over its window, which a dim layer covers while the
// dialog is open. The window system's frame would not follow the theme.

#include <QDialog>
#include <QList>
#include <QPointer>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

class AppDialog : public QDialog {
    Q_OBJECT
public:
    // The space a dialog leaves free at the window's sides and above and
    // below it.
    static constexpr int kHorizontalInset = 40;
    static constexpr int kVerticalInset = 24;

    explicit AppDialog(QWidget* parent = nullptr);
    ~AppDialog() override;

    // The dim layer over the parent's window while shown (null otherwise).
    QWidget* scrim() const { return scrim_; }
    // The scroll area the content went into when it did not fit the window
    // (null while it fits).
    QScrollArea* scrollArea() const { return scroll_; }
    // Keeps the bottom `height` pixels of a scrolling dialog free of content
    // (a message bar stands there), so that its last controls can still be
    // scrolled above it; what showed at the bottom stays in view. 0 gives
    // the room back.
    void keepRoomBelow(int height);
    int roomBelow() const { return roomBelow_; }

protected:
    // Called before the dialog is fitted to its window, with the room the
    // window leaves it: a dialog whose content has a size of its own gives
    // it up to that room here.
    virtual void fitContent(const QSize& room) { Q_UNUSED(room); }
    // For a dialog whose views of different heights take turns: the shown
    // card is fitted to its content again whenever that changes, so that a
    // taller view before leaves no gap.
    void followContentHeight() { followsContent_ = true; }
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void dropScrim();
    void fitInto(QWidget* window);
    void scrollContent();
    QPointer<QWidget> scrim_;
    QScrollArea* scroll_ = nullptr;
    int roomBelow_ = 0;
    bool followsContent_ = false;
    bool refitQueued_ = false;
};

// A dialog's answers, as text buttons in the order given, at the right end
// of a row at the bottom of its column.
void addDialogAnswers(QVBoxLayout* column, const QList<QPushButton*>& answers);
