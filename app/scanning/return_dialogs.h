#pragma once
// The dialogs of a return scan: confirming a code that no product has, and
// asking for the reason with an optional photo, which is then made smaller
// and stored (return_photo.h). After either dialog the barcode field takes
// the focus again.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "widgets/app_dialog.h"

class InventoryController;
class QLineEdit;
class QPushButton;

struct ReturnReasonResult {
    QString reason;
    std::optional<QString> photoUrl;
};

// Shows a text through the controller's messages: black and 2 s unless told.
using ReturnMessageAction =
    std::function<void(const QString& text, std::optional<QColor> color, std::optional<int> ms)>;
ReturnMessageAction returnMessageAction(InventoryController* controller);

// Picks one image file; none when the user cancels. The file dialog by
// default; tests answer in its place.
using ReturnPhotoPicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)>;
void setReturnPhotoPicker(ReturnPhotoPicker picker);
ReturnPhotoPicker returnPhotoPicker();

inline const QString kReasonRequiredText = QStringLiteral("Sebep giriniz / Reason required");
inline const QString kPhotoErrorPrefix = QStringLiteral("Foto Hata: ");
inline constexpr int kPhotoLoadingMessageMs = 1000;

class UndefinedReturnDialog : public AppDialog {
    Q_OBJECT
public:
    explicit UndefinedReturnDialog(const QString& code, QWidget* parent = nullptr);
    QPushButton* proceedButton() const { return proceed_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* proceed_;
    QPushButton* cancel_;
};

class ReturnReasonDialog : public AppDialog {
    Q_OBJECT
public:
    ReturnReasonDialog(const QString& name, const QString& code, ReturnMessageAction message,
                       QWidget* parent = nullptr);

    QLineEdit* reasonField() const { return reason_; }
    QPushButton* photoButton() const { return photo_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    const QString& reason() const { return reasonText_; }
    const std::optional<QString>& photoPath() const { return photoPath_; }

    void pickReturnPhoto();
    void confirmReturnReason();

signals:
    void photoPicked();

private:
    QCoro::Task<void> pick();
    void showPhotoChosen();

    ReturnMessageAction message_;
    QLineEdit* reason_;
    QPushButton* photo_;
    QPushButton* save_;
    QPushButton* cancel_;
    QString reasonText_;
    std::optional<QString> photoPath_;
};

// Whether the user confirms the return of a code no product has.
QCoro::Task<bool> confirmUndefinedReturn(QWidget* context, QString code);

// The reason (and the photo's address) of a return, or none when cancelled.
// Offline the photo is not read: the return is queued without it.
QCoro::Task<std::optional<ReturnReasonResult>> askReturnReason(QString code, QString companyId, QWidget* context,
                                                               QString name, InventoryController* controller);

// The whole limit of a photo's reading, compression and upload (tests shorten it).
inline int returnPhotoLimitMs = 30000;
