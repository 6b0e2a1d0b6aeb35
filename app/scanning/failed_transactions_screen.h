#pragma once
// The scans that three offline passes could not post, newest first, and the
// emptying of that list. Read once when the page opens.

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class OfflineTransactionQueue;
class PageBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;

// The texts of one row; every member is shown as text whatever its type.
struct FailedRowTexts {
    QString title;
    QString typeLine;             // type  •  document
    std::optional<QString> email; // only when not empty
    QString timeLine;
    QString retries; // "×" + count
};
FailedRowTexts failedRowTexts(const QJsonObject& entry);

class FailedTransactionsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClearedMessageMs = 4000;

    explicit FailedTransactionsScreen(OfflineTransactionQueue* queue, QWidget* parent = nullptr);

    PageBar* pageBar() const { return bar_; }
    QToolButton* clearButton() const { return clear_; }
    bool isLoading() const { return loading_; }
    // The entries shown, newest first.
    const QList<QJsonObject>& entries() const { return entries_; }
    bool showsEmptyView() const;
    QList<QWidget*> rows() const { return rows_; }

    void confirmClearFailedTransactions();

signals:
    void loaded();
    void cleared();

private:
    QCoro::Task<void> loadFailedTransactions();
    QCoro::Task<void> clearAfterConfirmation();
    void build();

    QPointer<OfflineTransactionQueue> queue_;
    PageBar* bar_;
    QToolButton* clear_;
    QStackedWidget* body_;
    QWidget* progress_;
    QWidget* empty_;
    QScrollArea* scroll_;
    QPointer<QWidget> list_;
    QList<QWidget*> rows_;
    QList<QJsonObject> entries_;
    bool loading_ = true;
};
