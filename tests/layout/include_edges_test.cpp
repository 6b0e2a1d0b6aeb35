// The folders include one another only one way. Every quoted #include of the
// sources is resolved as the compiler resolves it (the file's own folder,
// then app/ for the application, then the top of the tree) and checked
// against the table of allowed edges below.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The folders whose sources are checked.
const QStringList kCheckedFolders{"app", "engine", "host", "plugins", "protocol", "cloud", "hosted", "secure_store"};

// The subsystems of the application: each may include itself, session/,
// widgets/ and core/; only frame/shell/ (the page factory) and
// frame/startup/ include the other subsystems.
const QStringList kSubsystems{"app/frame", "app/scanning", "app/catalogue", "app/admin"};
// Subsystems whose files live in feature folders, never at their top. The
// catalogue's top holds what its features share (the Turkish order, the
// workbook writer, the file dialogs, the painted lists).
const QStringList kFeatureFolders{"app/frame", "app/admin"};

// The area a file belongs to, as the table names it; empty when the file
// lies in no folder of the layout.
QString areaOf(const QString& path)
{
    for (const QString& top : {"engine", "protocol", "host", "plugins", "cloud", "hosted", "secure_store"})
        if (path.startsWith(QString(top) + '/')) return top;
    for (const QString& layer : {"app/core", "app/widgets", "app/session"})
        if (path.startsWith(layer + '/')) return layer;
    for (const QString& subsystem : kSubsystems) {
        if (!path.startsWith(subsystem + '/')) continue;
        const bool inFeature = path.indexOf('/', subsystem.size() + 1) > 0;
        return inFeature || !kFeatureFolders.contains(subsystem) ? subsystem : QString();
    }
    // The module's entry point: hands the engine's context to core and starts
    // the start-up.
    if (path == "app/app_entry.cpp") return "app/entry";
    return {};
}

bool mayIncludeOtherSubsystems(const QString& path)
{
    return path.startsWith("app/frame/shell/") || path.startsWith("app/frame/startup/");
}

QStringList allowedAreas(const QString& path)
{
    const QString area = areaOf(path);
    // protocol/ is headers only and includes nothing of ours; the codec and
    // the store share its decoding of repeated names.
    if (area == "engine") return {"engine", "protocol"};
    if (area == "protocol") return {"protocol"};
    if (area == "host") return {"host", "engine", "plugins"};
    if (area == "plugins") return {"plugins", "engine", "protocol", "cloud", "hosted", "secure_store"};
    if (area == "cloud") return {"cloud", "protocol"};
    // The hosted service's clients speak in the cloud's own types.
    if (area == "hosted") return {"hosted", "cloud"};
    // The device's sealed files, shared by the app's encrypted store and the
    // plug-ins' sign-ins.
    if (area == "secure_store") return {"secure_store"};
    if (area == "app/core") return {"app/core", "engine", "protocol", "secure_store"};
    if (area == "app/widgets") return {"app/widgets", "app/core"};
    if (area == "app/session") return {"app/session", "app/core"};
    if (area == "app/entry") return {"engine", "app/core", "app/frame"};
    if (kSubsystems.contains(area)) {
        QStringList allowed{area, "app/session", "app/widgets", "app/core"};
        if (mayIncludeOtherSubsystems(path)) allowed << kSubsystems;
        allowed.removeDuplicates();
        return allowed;
    }
    return {};
}

// The entry point starts the start-up and nothing else of the frame.
bool entryTargetAllowed(const QString& path, const QString& target)
{
    return areaOf(path) != "app/entry" || areaOf(target) != "app/frame" || target.startsWith("app/frame/startup/");
}

// The file an include names, relative to root; empty when none exists.
QString resolve(const QDir& root, const QString& including, const QString& name)
{
    QStringList candidates{QFileInfo(including).path() + '/' + name};
    if (including.startsWith("app/")) candidates << "app/" + name;
    candidates << name;
    for (const QString& candidate : candidates) {
        const QString clean = QDir::cleanPath(candidate);
        if (QFileInfo(root.filePath(clean)).isFile()) return clean;
    }
    return {};
}

QStringList includeEdgeViolations(const QString& rootPath)
{
    const QDir root(rootPath);
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"),
                                                QRegularExpression::MultilineOption);
    QStringList violations;
    for (const QString& folder : kCheckedFolders) {
        QDirIterator it(root.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = root.relativeFilePath(it.next());
            const QStringList allowed = allowedAreas(path);
            if (allowed.isEmpty()) {
                violations << path + ": lies in no folder of the layout";
                continue;
            }
            QFile file(root.filePath(path));
            if (!file.open(QIODevice::ReadOnly)) {
                violations << path + ": cannot be read";
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = includeLine.globalMatch(text); match.hasNext();) {
                const QString name = match.next().captured(1);
                if (name.endsWith(".moc")) continue; // generated beside the build
                const QString target = resolve(root, path, name);
                if (target.isEmpty()) {
                    violations << path + ": includes \"" + name + "\", which names no file of the tree";
                    continue;
                }
                const QString targetArea = areaOf(target);
                if (!allowed.contains(targetArea) || !entryTargetAllowed(path, target))
                    violations << path + ": includes " + target + " (" + areaOf(path)
                                      + " may include: " + allowed.join(", ") + ")";
            }
        }
    }
    violations.sort();
    return violations;
}

void write(const QDir& root, const QString& path, const QByteArray& text)
{
    ASSERT_TRUE(root.mkpath(QFileInfo(path).path()));
    QFile file(root.filePath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(IncludeEdges, TheCheckerFindsEdgesAgainstTheTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    write(root, "engine/engine.h", "#pragma once\n");
    write(root, "protocol/codes.h", "#pragma once\n");
    write(root, "app/core/client.h", "#include \"engine/engine.h\"\n#include \"protocol/codes.h\"\n");
    write(root, "app/widgets/theme.h", "#include \"core/client.h\"\n");
    write(root, "app/session/model.h", "#include \"core/client.h\"\n");
    write(root, "app/scanning/screen.h", "#include \"session/model.h\"\n#include \"widgets/theme.h\"\n");
    write(root, "app/frame/update/dialog.h", "#include \"widgets/theme.h\"\n");
    write(root, "app/frame/account/form.cpp",
          "#include \"form.moc\"\n#include \"../update/dialog.h\"\n#include \"frame/update/dialog.h\"\n");
    write(root, "app/frame/shell/factory.cpp", "#include \"scanning/screen.h\"\n");
    write(root, "app/app_entry.cpp", "#include \"engine/engine.h\"\n#include \"frame/shell/factory.cpp\"\n");
    write(root, "cloud/store.cpp", "#include \"engine/engine.h\"\n");
    write(root, "app/catalogue/shared.h", "#include \"widgets/theme.h\"\n");
    write(root, "app/catalogue/products/list.cpp", "#include \"catalogue/shared.h\"\n");
    // The wrong way round, across subsystems outside the shell, and to nowhere.
    write(root, "app/core/texts.cpp", "#include \"widgets/theme.h\"\n");
    write(root, "app/session/index.cpp", "#include \"scanning/screen.h\"\n#include \"missing.h\"\n");
    write(root, "app/scanning/actions.cpp", "#include \"frame/update/dialog.h\"\n");
    write(root, "app/framework/old.h", "#pragma once\n");
    write(root, "app/frame/loose.h", "#pragma once\n");

    EXPECT_EQ(includeEdgeViolations(root.path()),
              QStringList({
                  "app/app_entry.cpp: includes app/frame/shell/factory.cpp (app/entry may include: engine, app/core, "
                  "app/frame)",
                  "app/core/texts.cpp: includes app/widgets/theme.h (app/core may include: app/core, engine, protocol, "
                  "secure_store)",
                  "app/frame/loose.h: lies in no folder of the layout",
                  "app/framework/old.h: lies in no folder of the layout",
                  "app/scanning/actions.cpp: includes app/frame/update/dialog.h (app/scanning may include: "
                  "app/scanning, app/session, app/widgets, app/core)",
                  "app/session/index.cpp: includes \"missing.h\", which names no file of the tree",
                  "app/session/index.cpp: includes app/scanning/screen.h (app/session may include: app/session, "
                  "app/core)",
                  "cloud/store.cpp: includes engine/engine.h (cloud may include: cloud, protocol)",
              }));
}

TEST(IncludeEdges, TheSourcesFollowTheTable)
{
    const QByteArray source = qgetenv("KORVANE_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty()) << "KORVANE_SOURCE_DIR names the source tree";
    const QStringList violations = includeEdgeViolations(QString::fromLocal8Bit(source));
    EXPECT_TRUE(violations.isEmpty()) << violations.size() << " include(s) against the layout:\n"
                                      << violations.join('\n').toStdString();
}

} // namespace
