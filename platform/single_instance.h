#pragma once
// One running copy per user: the first instance listens on a local socket in
// the user's runtime folder; a later start connects to it, signals and ends.
// The first instance keeps a "signalled" flag that its status timer tests
// without waiting.
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Signals a running first instance; true when one answered. Needs no
    // application object, so a second start can end before making one.
    static bool SignalRunningInstance(const QString& name);

    // Becomes the first instance: removes a stale socket left by a crash and
    // listens. False when another instance won a race (it is then signalled).
    bool Listen();

    // Both steps: true when this process is the first and now listens.
    bool Acquire() { return !SignalRunningInstance(name_) && Listen(); }

    // Tests the flag without waiting and clears it.
    bool TakeSignal();
    bool IsSignalled() const { return signalled_; }

    // Full path of the socket: inside $XDG_RUNTIME_DIR, or a private folder
    // of our own in the temporary folder when that is unset.
    static QString SocketPath(const QString& name);

private:
    QString name_;
    QLocalServer* server_ = nullptr;
    bool signalled_ = false;
};
