#pragma once
// The work tab. While no process runs it shows the start form; while one
// runs, a header with the document, warehouse, type, running total and the
// scans waiting to be sent, the barcode field, and the newest ten lines of
// the document, each of which can be swiped away (with its stock effect).
// Rebuilt whenever the controller notifies; the barcode field and the
// controller's text fields survive every rebuild.

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/cloud_database.h"
#include "core/resubscribing_listener.h"

class BarcodeFocusKeeper;
class ElidedLabel;
class FocusNode;
class InventoryController;
class ListCard;
class ProcessStartForm;
class ProgressSpinner;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class SessionModel;
class TextFieldModel;

// The barcode field of a running process: Enter or the send button submits
// the text; the field keeps the focus, so a reader can send code after code.
class BarcodeField : public QWidget {
    Q_OBJECT
public:
    BarcodeField(TextFieldModel* text, FocusNode* focus, std::function<void(const QString&)> onSubmit,
                 QWidget* parent = nullptr);

    QLineEdit* input() const { return input_; }
    void retranslate();

private:
    QLineEdit* input_;
    QToolButton* send_;
};

// A list row that can be swiped from its end towards its start, over a red
// background with a bin; swiped past 40 % of its width it is dismissed.
class SwipeToDelete : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kDismissFraction = 0.4;

    explicit SwipeToDelete(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    int offset() const { return offset_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QWidget* content_;
    int offset_ = 0; // <= 0 left to right, >= 0 right to left
    std::optional<int> pressX_;
};

class ProcessScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTotalRefreshDelayMs = 300;

    ProcessScreen(InventoryController* controller, SessionModel* session, QWidget* parent = nullptr);
    ~ProcessScreen() override;

    // Brings the screen up to date with the controller.
    void build();

    // The pending badge's action: sends the scans waiting on the device (the
    // controller's syncOfflineQueue unless replaced).
    std::function<void()> onSyncNow;

    bool showsRunningView() const;
    ProcessStartForm* startForm() const { return startForm_; }
    BarcodeField* barcodeField() const { return barcode_; }
    ElidedLabel* documentLabel() const { return document_; }
    ElidedLabel* detailLabel() const { return detail_; }
    QLabel* totalBadge() const { return total_; }
    QPushButton* pendingBadge() const { return pending_; }
    QToolButton* closeButton() const { return close_; }
    // The rows shown now, newest first, and the text shown in their place
    // (empty while rows are shown or the first answer is awaited).
    QList<SwipeToDelete*> lineRows() const;
    QString listStatusText() const;
    bool isWaitingForLines() const;

private:
    void followLines();
    void onLines(const QuerySnapshot& snapshot);
    void onLinesError(const CloudException& error);
    void renderLines();
    QStringList lineTitles() const;
    void submitScan(const QString& text);
    void removeLine(const QString& lineId);

    InventoryController* controller_;
    QPointer<SessionModel> session_;

    QStackedWidget* pages_;
    ProcessStartForm* startForm_;
    ElidedLabel* document_;
    ElidedLabel* detail_;
    QLabel* total_;
    QPushButton* pending_;
    QToolButton* close_;
    BarcodeField* barcode_;
    BarcodeFocusKeeper* focusKeeper_;
    QWidget* listHolder_;
    QVBoxLayout* list_;
    QLabel* listStatus_;
    ProgressSpinner* listSpinner_;

    // Opened again after an error, so the list does not stay stale for the
    // rest of the process.
    ResubscribingListener linesListener_;
    QString linesKey_;
    bool linesLoaded_ = false;
    QString linesError_;
    QList<DocumentSnapshot> lines_;
    QSet<QString> removing_;
    QStringList renderedTitles_;
    int shownPending_ = 0;
    QTimer* totalRefresh_ = nullptr;
};
