#pragma once
// The embedded local cloud: the document database, the accounts, the file
// storage and the server-side jobs in one folder on this machine, so that
// the whole system runs on one machine out of the box. One instance per
// folder per process; several processes may share a folder (their commits
// reach each other's listeners; the server-side jobs run in one of them).

#include <QString>
#include <memory>

namespace cloud {

class DocumentStore; // document_store.h
class AuthService;   // auth_service.h
class FileStorage;   // file_storage.h
class Outbox;        // outbox.h
class ServerJobs;    // server_jobs.h
class JobStore;      // job_store.h
class JobsLock;      // jobs_lock.h

// Who makes a request: the account signed in on the calling app instance.
struct Caller {
    QString uid; // empty: nobody signed in
    QString email;
    bool signedIn() const { return !uid.isEmpty(); }
};

class LocalCloud {
public:
    // Opens (creating when needed) the cloud in a folder. Asking again for the
    // same folder within the process gives the same instance while it lives.
    static std::shared_ptr<LocalCloud> open(const QString& folder, QString* error = nullptr);

    ~LocalCloud();
    LocalCloud(const LocalCloud&) = delete;
    LocalCloud& operator=(const LocalCloud&) = delete;

    const QString& folder() const { return folder_; }
    DocumentStore& store() { return *store_; }
    AuthService& auth() { return *auth_; }
    FileStorage& storage() { return *storage_; }
    Outbox& outbox() { return *outbox_; }

private:
    explicit LocalCloud(QString folder);
    QString folder_;
    std::unique_ptr<Outbox> outbox_;
    std::unique_ptr<DocumentStore> store_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<FileStorage> storage_;
    std::unique_ptr<JobStore> jobStore_;
    std::unique_ptr<ServerJobs> jobs_; // while this process holds the folder's jobs lock
    std::unique_ptr<JobsLock> jobsLock_;
};

} // namespace cloud
