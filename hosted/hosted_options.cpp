/*
 * Reads the hosted cloud's options from a map and writes them back, both driven by one table that
 * ties each key to its member. It also builds the database's resource names from the project and
 * database ids.
 */
#include "hosted_options.h"

namespace hosted {

namespace {

struct Field {
    const char* key;
    QString HostedOptions::*member;
};

// A new text option needs its line here to be both read and written.
const Field kFields[] = {
    {"projectId", &HostedOptions::projectId},
    {"apiKey", &HostedOptions::apiKey},
    {"databaseId", &HostedOptions::databaseId},
    {"storageBucket", &HostedOptions::storageBucket},
    {"firestoreEmulatorHost", &HostedOptions::firestoreEmulatorHost},
    {"authEmulatorHost", &HostedOptions::authEmulatorHost},
};

} // namespace

std::optional<HostedOptions> HostedOptions::fromMap(const QVariantMap& map, QString* error)
{
    HostedOptions options;
    for (const Field& f : kFields) {
        const QVariant v = map.value(QLatin1String(f.key));
        // Missing, null and empty entries leave the member's default in place.
        if (!v.isValid() || v.isNull()) continue;
        if (v.typeId() != QMetaType::QString) {
            if (error) *error = QStringLiteral("The cloud option \"%1\" must be text.").arg(QLatin1String(f.key));
            return std::nullopt;
        }
        if (!v.toString().isEmpty()) options.*f.member = v.toString();
    }
    // Checked after the loop, so a wrongly typed entry is reported first. The error text is
    // written only on failure.
    if (options.projectId.isEmpty()) {
        if (error) *error = QStringLiteral("The hosted cloud needs a \"projectId\".");
        return std::nullopt;
    }
    return options;
}

QVariantMap HostedOptions::toMap() const
{
    QVariantMap map;
    // Empty members are left out rather than stored as empty text.
    for (const Field& f : kFields)
        if (!(this->*f.member).isEmpty()) map.insert(QLatin1String(f.key), this->*f.member);
    return map;
}

QString HostedOptions::databaseName() const
{
    return QStringLiteral("projects/%1/databases/%2").arg(projectId, databaseId);
}

QString HostedOptions::documentsRoot() const { return databaseName() + QStringLiteral("/documents"); }

} // namespace hosted
