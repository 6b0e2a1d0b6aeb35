#pragma once
// The panel page: the company's documents, newest first, live. A search
// field with a day picker, the day's chip, one painted card per document
// number and type, and a load-more button under a full page.

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/cloud_database.h"
#include "core/resubscribing_listener.h"
#include "document_actions.h"

class DocumentCardDelegate;
class DocumentListModel;
class FileChooser;
class InventoryController;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SearchField;
class SessionModel;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    // processTabIndex: where the process tab lies for a role (the shell's).
    HomeScreen(InventoryController* controller, SessionModel* session,
               std::function<int(const QString& role)> processTabIndex, QWidget* parent = nullptr);
    ~HomeScreen() override;

    void setFileChooser(std::shared_ptr<FileChooser> chooser) { chooser_ = std::move(chooser); }

    enum class State { NoProfile, Loading, Error, Empty, List };
    State state() const { return state_; }
    QString stateText() const;

    SearchField* searchField() const { return search_; }
    QToolButton* calendarButton() const { return calendar_; }
    // The day shown; a click clears it.
    QPushButton* dateChip() const { return chip_; }
    QListView* list() const { return list_; }
    DocumentListModel* model() const { return model_; }
    DocumentCardDelegate* delegate() const { return delegate_; }
    QPushButton* loadMoreButton() const { return loadMore_; }
    // Snapshots received since the listener last opened (tests count reopenings).
    int listenerOpens() const { return opens_; }

    // The card's menu at a place on the screen; the menu deletes itself when closed.
    QMenu* openMenu(int row, const QPoint& globalPos);
    DocumentActionContext actionContext();

private:
    void follow();
    void onSnapshot(const QuerySnapshot& snapshot);
    void onError(const CloudException& error);
    void render();
    void pickDate();

    QPointer<InventoryController> controller_;
    QPointer<SessionModel> session_;
    std::function<int(const QString&)> processTabIndex_;
    std::shared_ptr<FileChooser> chooser_;

    SearchField* search_;
    QToolButton* calendar_;
    QPushButton* chip_;
    QStackedWidget* pages_;
    QLabel* status_;
    QWidget* loading_;
    QWidget* listPage_;
    QListView* list_;
    DocumentListModel* model_;
    DocumentCardDelegate* delegate_;
    QPushButton* loadMore_;

    ResubscribingListener listener_;
    QString listenerKey_;
    std::optional<QList<DocumentSnapshot>> snapshot_;
    QString error_;
    State state_ = State::NoProfile;
    int opens_ = 0;
};
