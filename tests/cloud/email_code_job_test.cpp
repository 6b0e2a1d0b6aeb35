// The local cloud's e-mail code job: mails each new code once, answers in the
// code's document, and refuses addresses that are not mail addresses.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "cloud/document_store.h"
#include "cloud/email_code_job.h"
#include "cloud/jobs_lock.h"
#include "cloud/local_cloud.h"
#include "cloud/outbox.h"
#include "support/wait.h"

using namespace cloud;
using testing_support::pumpFor;
using testing_support::waitUntil;

namespace {

// Reads and writes here go in as the server actor, including those that play the client's part.
const Actor kServer = Actor::server();

// Builds a code document that nobody has answered yet: sent is false and there is no error field.
// email is a QVariant so that a test can also store a number or nothing in its place.
QVariantMap codeDocument(const QVariant& email, const QString& code)
{
    return QVariantMap{{"uid", "u1"},
                       {"email", email},
                       {"code", code},
                       {"type", "registration"},
                       {"createdAt", cloud::value::serverTimestamp()},
                       {"clientCreatedAt", "2026-12-17T10:00:00.000"},
                       {"expiresAt", "2026-12-17T10:05:00.000"},
                       {"verified", false},
                       {"attempts", 0},
                       {"sent", false}};
}

class EmailCodeJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        open();
    }
    // Opens the cloud on the test's folder, also for a second time within a test. The assignment
    // releases an old cloud only after the new one is open, so a restart has to reset cloud_
    // first.
    void open()
    {
        QString error;
        cloud_ = LocalCloud::open(dir_.path() + "/cloud", &error);
        ASSERT_TRUE(cloud_) << error.toStdString();
    }
    QVariantMap doc(const QString& id) { return cloud_->store().get("verification_codes/" + id, kServer).data; }
    // The job ends a code in one of two ways, by setting sent or by writing an error. Waiting for
    // either lets a test go on to check which one it was.
    bool answered(const QString& id)
    {
        const QVariantMap d = doc(id);
        return d.value("sent").toBool() || d.contains("error");
    }
    QList<OutboxMessage> mails() { return cloud_->outbox().list(); }

    // Declared before cloud_, so the cloud is destroyed first, while its folder still exists.
    QTemporaryDir dir_;
    std::shared_ptr<LocalCloud> cloud_;
};

TEST_F(EmailCodeJobTest, MailsANewCodeAndMarksItSent)
{
    cloud_->store().set("verification_codes/u1", codeDocument("Owner@Example.com", "482913"), kServer);
    ASSERT_TRUE(waitUntil([&] { return answered("u1"); }));

    const QVariantMap d = doc("u1");
    EXPECT_EQ(d.value("sent"), QVariant(true));
    EXPECT_FALSE(d.contains("error"));
    const auto list = mails();
    ASSERT_EQ(list.size(), 1);
    // The address keeps its capitals; it is not lowercased on the way to the mail.
    EXPECT_EQ(list[0].to, "Owner@Example.com");
    EXPECT_TRUE(list[0].body.contains("482913"));
    EXPECT_EQ(list[0].subject, EmailCodeJob::subject());
}

TEST_F(EmailCodeJobTest, RefusesAddressesThatAreNotMailAddresses)
{
    // Empty text, no at sign, a domain without a dot, a space, two at signs, and then a number and
    // a null, which are not text at all.
    const QList<QVariant> bad = {QString(""),
                                 QString("no-at-sign"),
                                 QString("a@b"),
                                 QString("a b@example.com"),
                                 QString("two@@example.com"),
                                 QVariant(qint64(42)),
                                 QVariant()};
    // All codes are written before the first one is checked, so a refusal must not keep the job
    // from the codes after it.
    for (int i = 0; i < bad.size(); ++i) {
        const QString id = QString("bad%1").arg(i);
        cloud_->store().set("verification_codes/" + id, codeDocument(bad[i], "111111"), kServer);
    }
    for (int i = 0; i < bad.size(); ++i) {
        const QString id = QString("bad%1").arg(i);
        ASSERT_TRUE(waitUntil([&] { return answered(id); })) << id.toStdString();
        EXPECT_EQ(doc(id).value("error"), QVariant("invalid_format")) << id.toStdString();
        EXPECT_FALSE(doc(id).value("sent").toBool()) << id.toStdString();
    }
    // A refused address leaves no entry in the outbox, unlike a delivery that was tried and
    // failed.
    EXPECT_TRUE(mails().isEmpty());
}

TEST_F(EmailCodeJobTest, TheClientsLaterWritesDoNotMailTheCodeAgainButANewCodeIsMailed)
{
    const QString path = "verification_codes/u1";
    cloud_->store().set(path, codeDocument("owner@example.com", "100001"), kServer);
    ASSERT_TRUE(waitUntil([&] { return answered("u1"); }));

    // These updates change the document that the job follows without changing its code, so they
    // must not count as a new one.
    cloud_->store().update(path, {{"attempts", 1}, {"lastCheck", cloud::value::serverTimestamp()}}, kServer);
    cloud_->store().update(path, {{"verified", true}}, kServer);
    // Lets the listeners see both updates and then gives a wrong second mail time to turn up
    // before counting.
    cloud_->store().waitForListeners();
    pumpFor(150);
    EXPECT_EQ(mails().size(), 1);

    // A resend deletes the document and writes the new code whole.
    cloud_->store().remove(path, kServer);
    cloud_->store().set(path, codeDocument("owner@example.com", "200002"), kServer);
    // Waits for both signs, since the mail can be in the outbox a moment before sent is written to
    // the document.
    ASSERT_TRUE(waitUntil([&] { return mails().size() == 2 && doc("u1").value("sent").toBool(); }));
    EXPECT_TRUE(mails()[1].body.contains("200002"));
    EXPECT_EQ(doc("u1").value("code"), QVariant("200002"));
}

TEST_F(EmailCodeJobTest, AnSmtpRefusalIsReportedAsTheError)
{
    // An SMTP setting pointing at a port where nobody listens.
    QTcpServer probe;
    // Listening without a port number makes the system pick a free one. Closing the probe leaves
    // that port with no listener, so a connection to it is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    // The cloud is already open at this point, so the test counts on the setting being read later
    // than that.
    QFile smtp(dir_.path() + "/cloud/smtp.json");
    ASSERT_TRUE(smtp.open(QIODevice::WriteOnly));
    smtp.write(QJsonDocument(QJsonObject{{"host", "127.0.0.1"},
                                         {"port", port},
                                         {"security", "none"},
                                         {"from", "korvane@example.com"},
                                         {"timeoutSeconds", 5}})
                   .toJson());
    // Closing flushes the file, so the settings are complete before the code that makes the job
    // use them is written.
    smtp.close();

    cloud_->store().set("verification_codes/u1", codeDocument("owner@example.com", "333333"), kServer);
    // The wait is longer than the five-second SMTP timeout set above, so a slow failure is still
    // reported in time.
    ASSERT_TRUE(waitUntil([&] { return answered("u1"); }, 15000));
    const QVariantMap d = doc("u1");
    EXPECT_FALSE(d.value("sent").toBool());
    EXPECT_TRUE(d.value("error").toString().startsWith("delivery_failed")) << d.value("error").toString().toStdString();
    // The failed mail stays in the outbox and its status tells what became of it.
    ASSERT_EQ(mails().size(), 1);
    EXPECT_TRUE(mails()[0].status.startsWith("failed")) << mails()[0].status.toStdString();
}

TEST_F(EmailCodeJobTest, AtStartOnlyUnansweredCodesAreMailed)
{
    cloud_->store().set("verification_codes/done", codeDocument("done@example.com", "444444"), kServer);
    ASSERT_TRUE(waitUntil([&] { return answered("done"); }));
    // Released before the store is opened directly below, so that no job sees the waiting code
    // being written.
    cloud_.reset(); // the cloud closes with its jobs

    // Written while no job ran (straight into the store).
    {
        QString error;
        auto store = DocumentStore::open(dir_.path() + "/cloud/store.db", &error);
        ASSERT_TRUE(store) << error.toStdString();
        store->set("verification_codes/waiting", codeDocument("waiting@example.com", "555555"), kServer);
    }
    open();
    ASSERT_TRUE(waitUntil([&] { return answered("waiting"); }));
    // Leaves time for a wrong second mail to the code already answered.
    pumpFor(100);
    const auto list = mails();
    // The outbox outlasts the restart: one mail from before it and one for the waiting code.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].to, "waiting@example.com");
    EXPECT_TRUE(list[1].body.contains("555555"));
}

} // namespace

// Another process on the folder holds the jobs: the code waits for it; when
// that process ends, this one takes the jobs up and mails the code once.
TEST(EmailCodeJobProcesses, TheJobsRunInTheProcessHoldingTheFolderAndMoveWhenItEnds)
{
    QTemporaryDir dir;
    // flock creates the lock file but not the folder it lies in.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cloud"));
    QProcess holder; // holds the jobs lock as another copy of the cloud would
    // -o: the lock is the flock program's own, not its command's, so that it
    // ends with the program.
    holder.start("flock", {"-o", dir.path() + "/cloud/jobs.lock", "sleep", "20"});
    ASSERT_TRUE(holder.waitForStarted());
    // The file appears just before the lock on it is taken, which is why a short pause follows.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir.path() + "/cloud/jobs.lock"); }));
    pumpFor(200); // the child has its lock

    QString error;
    auto cloud = LocalCloud::open(dir.path() + "/cloud", &error);
    ASSERT_TRUE(cloud) << error.toStdString();
    cloud->store().set("verification_codes/u1", codeDocument("owner@example.com", "482913"), kServer);
    // Four retry intervals pass while the lock is held, so this cloud has had several chances to
    // take the jobs up wrongly.
    pumpFor(4 * cloud::JobsLock::kRetryMs);
    EXPECT_TRUE(cloud->outbox().list().isEmpty()) << "mailed by the process holding the jobs";
    EXPECT_FALSE(cloud->store().get("verification_codes/u1", kServer).data.value("sent").toBool());

    holder.kill();
    // Once the process has ended, the system has released its lock and the next retry can succeed.
    ASSERT_TRUE(holder.waitForFinished());
    ASSERT_TRUE(waitUntil(
        [&] { return cloud->store().get("verification_codes/u1", kServer).data.value("sent").toBool(); }, 5000));
    // Time for a second mail to show, so that the count proves the code went out once.
    pumpFor(200);
    EXPECT_EQ(cloud->outbox().list().size(), 1);
}
