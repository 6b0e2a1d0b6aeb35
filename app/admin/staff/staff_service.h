#pragma once
// The staff tab's writes: a member switched on or off, a member's profile
// deleted, a new staff account created through the secondary instance
// "Registrar" (so that the administrator stays signed in on the default one).

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/cloud_database.h"

inline const QString kRegistrarApp = QStringLiteral("Registrar");

class StaffService {
public:
    StaffService() : db_(CloudDatabase::instance()) {}

    QCoro::Task<void> setStaffActive(QString staffId, bool value) const;
    // Removes the users document (the account stays) and logs it. None when
    // it is gone (or was gone already), else the failure's text.
    QCoro::Task<std::optional<QString>> deleteStaffMember(QString staffId) const;
    // None on success, otherwise the text to show. Creations run one after
    // the other: they share the one secondary instance.
    QCoro::Task<std::optional<QString>> createStaffAccount(QString companyId, QString email, QString password) const;

    // The users document of a new staff member, keys in their stored order.
    static QVariantMap staffDocument(const QString& email, const QString& companyId);

private:
    CloudDatabase db_;
};
