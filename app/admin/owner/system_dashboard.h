#pragma once
// The platform owner's "Sistem" tab: the counts of the four main
// collections, the activity log with a prefix search and paging, and the
// cleanup of old entries. Counts are live aggregate queries, followed while
// shown.

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/cloud_database.h"
#include "core/resubscribing_listener.h"
#include "widgets/glyphs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ProgressSpinner;

// "#,###": thousands grouped with commas.
QString countFormat(qint64 value);

Query logsQuery(const QString& searchText, int pageSize);

// Follows a collection's count while shown (the count alone crosses the
// channel); 0 before the first answer and after a failed one (which is
// logged and ends the following until the next show or refresh).
class CountRefresher : public QObject {
    Q_OBJECT
public:
    CountRefresher(QString collection, QWidget* owner);
    qint64 value() const { return value_; }
    bool answered() const { return answered_; }
    // Follows again when a failure ended it.
    void refresh();
signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onCount(qint64 value);
    void onError(const CloudException& error);
    QString collection_;
    ListenerRegistration listener_;
    qint64 value_ = 0;
    bool answered_ = false;
};

class CollectionCountCard : public QFrame {
    Q_OBJECT
public:
    CollectionCountCard(const QString& title, const QString& collection, Glyph icon, const QColor& color,
                        QWidget* parent = nullptr);
    QString valueText() const;
    CountRefresher* counter() const { return counter_; }

private:
    CountRefresher* counter_;
    QLabel* value_;
    ProgressSpinner* spinner_;
};

class LogRow : public QWidget {
    Q_OBJECT
public:
    LogRow(const QVariantMap& entry, bool shaded, QWidget* parent = nullptr);
    QString action() const { return action_; }
    QString timeText() const { return time_; } // "HH:mm dd.MM.yy" or empty

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString action_;
    QString time_;
    bool shaded_;
};

class LogCountHeader : public QWidget {
    Q_OBJECT
public:
    explicit LogCountHeader(QWidget* parent = nullptr);
    QLabel* chip() const { return chip_; }
    QToolButton* deleteButton() const { return delete_; }
    CountRefresher* counter() const { return counter_; }

private:
    CountRefresher* counter_;
    QLabel* chip_;
    QToolButton* delete_;
};

class RecentActivitiesPanel : public QFrame {
    Q_OBJECT
public:
    explicit RecentActivitiesPanel(QWidget* parent = nullptr);
    int pageSize() const { return pageSize_; }
    const QString& searchText() const { return searchText_; }
    QLineEdit* searchInput() const { return input_; }
    QPushButton* searchButton() const { return searchButton_; }
    QToolButton* clearButton() const { return clear_; }
    QPushButton* moreButton() const { return more_; }
    QList<LogRow*> rows() const;
    QLabel* emptyText() const { return empty_; }
    LogCountHeader* countHeader() const { return countHeader_; }
    bool isLoaded() const { return loaded_; }

    void applySearch(const QString& text);
    void loadMore();

private:
    void listen();
    void show(const QuerySnapshot& snapshot);

    ResubscribingListener listener_;
    int pageSize_ = 10;
    QString searchText_;
    bool loaded_ = false;
    LogCountHeader* countHeader_;
    QLineEdit* input_;
    QPushButton* searchButton_;
    QToolButton* clear_;
    ProgressSpinner* spinner_;
    QLabel* empty_;
    QWidget* list_;
    QVBoxLayout* listColumn_;
    QPushButton* more_;
};

class SystemDashboard : public QWidget {
    Q_OBJECT
public:
    explicit SystemDashboard(QWidget* parent = nullptr);
    QList<CollectionCountCard*> countCards() const { return cards_; }
    RecentActivitiesPanel* activities() const { return activities_; }

private:
    QList<CollectionCountCard*> cards_;
    RecentActivitiesPanel* activities_;
};
