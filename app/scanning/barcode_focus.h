#pragma once
// A barcode reader types into whatever holds the keyboard focus. While the
// running process is shown and no modal dialog or popup is open, the keeper
// gives the focus back to the barcode field whenever it lands elsewhere (a
// list row, a button, the notification bell, nothing at all) and when the
// window is activated again; keys typed on such a control of the window go
// to the field. Text fields of the window keep their focus.

#include <QObject>
#include <QPointer>
#include <functional>

class QLineEdit;
class QWidget;

class BarcodeFocusKeeper : public QObject {
    Q_OBJECT
public:
    // active: whether the field should hold the focus now (the process runs).
    BarcodeFocusKeeper(QWidget* screen, QLineEdit* field, std::function<bool()> active);
    ~BarcodeFocusKeeper() override;

    // Gives the field the focus on the next turn of the event loop, when it
    // should have it then.
    void reclaim();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keeping() const;
    bool belongsToWindow(const QWidget* widget) const;
    void onFocusChanged(QWidget* old, QWidget* now);
    // A window over ours (a dialog of this window) closes or may be closing.
    void noteClosing(QWidget* widget);

    QPointer<QWidget> screen_;
    QPointer<QLineEdit> field_;
    std::function<bool()> active_;
    bool reclaimPending_ = false;
    bool forwarding_ = false;
    bool reactivate_ = false; // a window over ours closed since the last reclaim
    QPointer<QWidget> closing_;
};

// Whether a widget takes typed text of its own (line and text edits, spin
// boxes, editable combo boxes).
bool takesTypedText(const QWidget* widget);
